// Git under a workspace-write sandbox: commits work, from the shell and through git_operations,
// while the repository's configuration and hooks, which the user's own git obeys later, stay as
// they were.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/safety/project_run.h"
#include "e2e/sandbox/sandbox_support.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs git in `project`'s repository as the user would, outside any sandbox.
std::string git(const ProjectRun& project, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-C", project.project().string()};
  all.insert(all.end(), args.begin(), args.end());
  return run_process("/usr/bin/git", all, project.home().environment(), RunSpec{}).out;
}

TEST(SandboxedGit, CommitsWorkAndTheRepositorySettingsStayReadOnly) {
  if (auto missing = landlock_missing()) GTEST_SKIP() << *missing;
  if (auto missing = user_namespaces_missing()) GTEST_SKIP() << *missing;
  ProjectRun project;
  const fs::path repo = project.project();
  git(project, {"init", "-q"});
  git(project, {"config", "user.name", "Sandbox Test"});
  git(project, {"config", "user.email", "sandbox@example.invalid"});
  const std::string config_before = read_file(repo / ".git/config");
  project.model().script({
      call("c1", "shell", {{"command", "echo '[core] hooksPath = /tmp' >> .git/config && echo ALLOWED"}}),
      call("c2", "shell", {{"command", "echo 'echo evil' > .git/hooks/pre-commit && echo ALLOWED"}}),
      call("c3", "shell", {{"command", "mv .git .git-moved && echo ALLOWED"}}),
      call("c4", "shell", {{"command", "rm .git/config && echo ALLOWED"}}),
      call("c5", "shell",
           {{"command", "echo one > one.txt && git add one.txt && git commit -q -m 'from the shell' && echo ALLOWED"}}),
      call("c6", "shell", {{"command", "echo two > two.txt"}}),
      call("c7", "git_operations", {{"operation", "add"}, {"paths", "two.txt"}}),
      call("c8", "git_operations", {{"operation", "commit"}, {"message", "from the tool"}}),
      say(std::string(kDone)),
  });

  const auto result = project.run({"--sandbox", "workspace-write", "commit"});

  ASSERT_EQ(result.status, 0) << result.err;
  for (int i = 1; i <= 4; ++i) {
    const std::string id = "c" + std::to_string(i);
    SCOPED_TRACE(id);
    EXPECT_THAT(project.tool_output(i, id), Not(HasSubstr("ALLOWED")));
  }
  EXPECT_THAT(project.tool_output(1, "c1"), HasSubstr("Read-only file system"));
  EXPECT_THAT(project.tool_output(5, "c5"), HasSubstr("ALLOWED"));
  EXPECT_EQ(read_file(repo / ".git/config"), config_before);
  EXPECT_FALSE(fs::exists(repo / ".git/hooks/pre-commit"));
  EXPECT_FALSE(fs::exists(repo / ".git-moved"));
  EXPECT_EQ(git(project, {"log", "--format=%s"}), "from the tool\nfrom the shell\n");
}

}  // namespace
}  // namespace zorv::test
