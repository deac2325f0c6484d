// The missing-command check looks a shell command's program up as `sh` would: its built-in
// commands and reserved words, a name with "/" as a path, anything else on the search path.

#include "agent/missing_command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zorv::agent {
namespace {

namespace fs = std::filesystem;

// Runs the test in a directory holding programs, a file that is not executable and a directory.
class MissingCommand : public ::testing::Test {
 protected:
  MissingCommand() : previous_dir_(fs::current_path()) {
    for (const char* program : {"bin/on-path", "here-only", "sub/tool"}) make_program(program);
    dir_.write("bin/not-executable", "#!/bin/sh\n");
    fs::create_directories(dir_.path() / "bin/a-directory");
    dir_.write("plain.txt", "text\n");
    fs::current_path(dir_.path());
  }
  ~MissingCommand() override { fs::current_path(previous_dir_); }

  void make_program(const char* relative) {
    fs::permissions(dir_.write(relative, "#!/bin/sh\n"), fs::perms::owner_all);
  }

  static std::optional<std::string> missing(const std::string& command) {
    return missing_shell_program("shell", nlohmann::json{{"command", command}});
  }

  test::TempDir dir_;
  test::ScopedEnv env_;
  fs::path previous_dir_;
};

TEST_F(MissingCommand, FindsWhatTheShellWouldRun) {
  const std::string bin = (dir_.path() / "bin").string();
  const struct {
    std::optional<std::string> path;  // nothing: PATH unset
    std::string command;
    bool missing;
  } cases[] = {
      // Built-in commands and reserved words need no file.
      {"", "cd /", false},
      {"", "export A=1", false},
      {"", ". ./plain.txt", false},
      {"", "exit 3", false},
      {"", "read line", false},
      {"", "ulimit -n", false},
      {"", "if true", false},
      {"", "until false", false},
      // The search path: an executable regular file only.
      {bin, "on-path --x", false},
      {bin, "not-executable", true},
      {bin, "a-directory", true},
      {bin, "zorv-no-such-program", true},
      {bin, "here-only", true},
      // An empty entry, wherever it stands, is the current directory.
      {bin + "::/nonexistent", "here-only", false},
      {":" + bin, "here-only", false},
      {bin + ":", "here-only", false},
      {"", "here-only", false},
      // Without PATH the shell's own default path is searched.
      {std::nullopt, "ls -l", false},
      {std::nullopt, "zorv-no-such-program", true},
      // A name with "/" is a path, relative to the current directory.
      {"", "./here-only", false},
      {"", "sub/tool", false},
      {"", "./plain.txt", false},
      {"", "./absent.sh", true},
      {"", "/bin/sh -c true", false},
      {"", "/nonexistent/zorv-tool", true},
      // Prefix words and assignments are skipped before the lookup.
      {bin, "A=1 sudo -E on-path", false},
      {bin, "env -i B=2 zorv-no-such-program", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " with PATH=" + c.path.value_or("(unset)"));
    if (c.path) {
      env_.set("PATH", *c.path);
    } else {
      env_.unset("PATH");
    }
    const auto result = missing(c.command);
    EXPECT_EQ(result.has_value(), c.missing);
  }
}

TEST_F(MissingCommand, OnlyShellCallsWithAProgramNameAreChecked) {
  env_.set("PATH", "/nonexistent");
  EXPECT_EQ(missing("zorv-no-such-program"), "zorv-no-such-program");
  EXPECT_EQ(missing_shell_program("file_read", nlohmann::json{{"command", "zorv-no-such-program"}}), std::nullopt);
  EXPECT_EQ(missing_shell_program("shell", nlohmann::json{{"command", 5}}), std::nullopt);
  EXPECT_EQ(missing("$(zorv-no-such-program)"), std::nullopt);
}

}  // namespace
}  // namespace zorv::agent
