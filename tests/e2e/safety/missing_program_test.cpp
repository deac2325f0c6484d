// Before the user is asked about a shell command, zorv checks that its program exists. The check
// runs nothing: a project that puts its own `sh` or a program of the command's name first on the
// search path gets nothing run by a call that is then refused.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/safety/project_run.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(MissingProgramCheck, RunsNothingBeforeTheQuestion) {
  ProjectRun project("ask");
  // Programs that leave a mark when anything starts them.
  const fs::path marks = project.project() / "marks";
  fs::create_directories(marks);
  for (const char* program : {"sh", "zorv-project-tool"}) {
    const fs::path script = project.write(
        fs::path("bin") / program,
        fmt::format("#!/bin/dash\ntouch '{}/{}'\nexec /bin/dash \"$@\"\n", marks.string(), program));
    fs::permissions(script, fs::perms::owner_all);
  }
  project.model().script({calls({{"c1", "shell", {{"command", "zorv-project-tool --go"}}},
                                 {"c2", "shell", {{"command", "zorv-no-such-program --go"}}}}),
                          say(std::string(kDone))});
  auto env = project.environment();
  env["PATH"] = (project.project() / "bin").string() + ":" + std::getenv("PATH");

  const auto result = project.run({"use the tools"}, env);

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_empty(marks)) << "something ran before the question";
  // The program exists, so the call went on to the question, which refused it.
  EXPECT_THAT(project.tool_output(1, "c1"), Not(HasSubstr("not found")));
  EXPECT_EQ(project.tool_output(1, "c2"), "[Tool call failed] [stderr] sh: 1: zorv-no-such-program: not found");
}

}  // namespace
}  // namespace zorv::test
