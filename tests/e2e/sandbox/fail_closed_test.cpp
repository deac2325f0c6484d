// When the sandbox is asked for and the kernel cannot give it, no command runs: each call fails
// with the reason and the way to turn the sandbox off, and zorv warns once per run. The kernel
// without Landlock is simulated with a seccomp filter that makes landlock_create_ruleset fail.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/safety/project_run.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs zorv in the project on a kernel that seems to have no Landlock.
ProcessResult run_without_landlock(const ProjectRun& project, std::vector<std::string> args) {
  args.insert(args.begin(), {"no-landlock", zorv_binary()});
  RunSpec launch;
  launch.cwd = project.project();
  return run_process(SANDBOX_PROBE_PATH, args, project.environment(), launch);
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(SandboxUnavailable, NoCommandRunsAndTheRunWarnsOnce) {
  for (std::string_view mode : {"read-only", "workspace-write"}) {
    SCOPED_TRACE(mode);
    ProjectRun project;
    project.model().script({call("c1", "shell", {{"command", "echo ran > ran.txt"}}),
                            call("c2", "git_operations", {{"operation", "status"}}), say(std::string(kDone))});

    const auto result = run_without_landlock(project, {"--sandbox", std::string(mode), "write a file"});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(project.project() / "ran.txt"));
    for (const auto& [index, id] : {std::pair{1, "c1"}, std::pair{2, "c2"}}) {
      const std::string output = project.tool_output(index, id);
      EXPECT_THAT(output, HasSubstr("The sandbox is unavailable: this kernel offers no Landlock (Function not "
                                    "implemented (os error 38)). The command was not run."));
      EXPECT_THAT(output, HasSubstr("--sandbox off"));
    }
    EXPECT_EQ(count_of(result.err, "[zorv] Warning: the sandbox is unavailable"), 1u) << result.err;
  }
}

TEST(SandboxUnavailable, WithTheSandboxOffCommandsRunAsBefore) {
  ProjectRun project;
  project.model().script({call("c1", "shell", {{"command", "echo ran > ran.txt && echo ran"}}), say(std::string(kDone))});

  const auto result = run_without_landlock(project, {"--sandbox", "off", "write a file"});

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(project.tool_output(1, "c1"), "ran\n");
  EXPECT_THAT(result.err, Not(HasSubstr("sandbox")));
}

TEST(SandboxSetting, AnUnknownModeIsAnError) {
  ProjectRun project;
  project.model().script({say(std::string(kDone))});

  const auto result = project.run({"--sandbox", "strict", "anything"});

  EXPECT_NE(result.status, 0);
  EXPECT_THAT(result.err, HasSubstr("Invalid sandbox mode 'strict' in --sandbox: expected off, read-only or "
                                    "workspace-write"));
}

}  // namespace
}  // namespace zorv::test
