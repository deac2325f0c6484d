// The programs zorv starts (the shell tool's commands, git and the hooks git runs) never see the
// API keys zorv was given, exported or from a .env file; every other variable still reaches them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/safety/project_run.h"
#include "providers/catalog.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kSecretMark = "secret-value-of-";
constexpr std::string_view kFromDotenv = "OPENAI_API_KEY";

// Runs `script` with sh in `dir`, failing the test when it fails.
void sh_in(const fs::path& dir, const std::string& script) {
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " + script).c_str()), 0) << script;
}

TEST(ChildEnvironment, NoProgramZorvStartsSeesAnApiKey) {
  ProjectRun project;
  auto env = project.environment();
  // Every key variable of every provider holds a key, one of them from the project's .env file.
  for (const auto& entry : providers::catalog()) {
    for (const std::string_view name : entry.env_vars) {
      env[std::string(name)] = std::string(kSecretMark) + std::string(name);
    }
  }
  env.erase(std::string(kFromDotenv));
  project.write(".env", std::string(kFromDotenv) + "=" + std::string(kSecretMark) + std::string(kFromDotenv) + "\n");
  env["ZORV_TEST_ORDINARY"] = "passes";

  // A repository whose pre-commit hook, installed by the user, records the environment git gives it.
  const fs::path repo = project.project() / "repo";
  const fs::path hook_env = project.project() / "hook-env.txt";
  fs::create_directories(repo);
  sh_in(repo, "git init -q && git config user.name Tester && git config user.email t@example.invalid && "
              "echo x > f.txt && git add f.txt");
  const fs::path hook = project.write("repo/.git/hooks/pre-commit", "#!/bin/sh\nenv > '" + hook_env.string() + "'\n");
  fs::permissions(hook, fs::perms::owner_all);

  project.model().script(
      {calls({{"c1", "shell", {{"command", "env"}}},
              {"c2", "git_operations", {{"operation", "commit"}, {"message", "first"}, {"cwd", repo.string()}}}}),
       say(std::string(kDone))});
  const auto result = project.run({"commit it"}, env);

  ASSERT_EQ(result.status, 0) << result.err;
  // zorv itself still uses its key.
  for (const auto& request : project.model().requests()) {
    EXPECT_EQ(header(request, "Authorization"), "Bearer secret-value-of-ZORV_OPENAI_COMPAT_API_KEY");
  }
  const std::string shell_env = project.tool_output(1, "c1");
  EXPECT_THAT(shell_env, Not(HasSubstr(kSecretMark)));
  EXPECT_TRUE(lines_of(shell_env).contains("ZORV_TEST_ORDINARY=passes")) << shell_env;

  EXPECT_EQ(project.tool_output(1, "c2"), "Committed: first");
  const std::string git_env = read_file(hook_env);
  EXPECT_THAT(git_env, Not(HasSubstr(kSecretMark)));
  EXPECT_TRUE(lines_of(git_env).contains("ZORV_TEST_ORDINARY=passes")) << git_env;
  EXPECT_TRUE(lines_of(git_env).contains("GIT_TERMINAL_PROMPT=0")) << git_env;
}

}  // namespace
}  // namespace zorv::test
