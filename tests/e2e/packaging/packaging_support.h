#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_home.h"

namespace zorv::test::packaging {

// The absolute path of `name` found on PATH, or "" when it is not installed.
std::string find_program(std::string_view name);

// How to run a command: variables added to the test's PATH, HOME, LANG and TMPDIR, a working
// directory (the current one when empty) and a time limit. Standard input is /dev/null.
struct CommandOptions {
  std::map<std::string, std::string> env;
  std::filesystem::path cwd;
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
};

// Options with these variables and working directory.
CommandOptions with_env(std::map<std::string, std::string> env, std::filesystem::path cwd = {});

// Runs `command`, its first word looked up on PATH unless it is absolute.
ProcessResult run_command(const std::vector<std::string>& command, const CommandOptions& options = {});

// `text` split at line feeds, without them.
std::vector<std::string> lines_of(const std::string& text);

// The build tree installed with `cmake --install --prefix /usr` into a temporary DESTDIR.
class InstalledTree {
public:
  InstalledTree();
  const std::filesystem::path& destdir() const { return dir_.path(); }
  std::filesystem::path usr() const { return dir_.path() / "usr"; }
  // The regular files below DESTDIR (relative paths) with their permission bits.
  std::map<std::string, unsigned> files() const;

private:
  TempDir dir_;
};

// The tree shared by the tests of one process.
const InstalledTree& installed_tree();

// The files an installation must hold, relative to the prefix /usr, with their modes.
const std::map<std::string, unsigned>& expected_installed_files();

// What `zorv --help` documents.
struct HelpOptions {
  std::set<std::string> names;               // "-m", "--model", ...
  std::map<std::string, std::string> values; // "--model" -> "MODEL"
};

// The options listed by `zorv <command> --help` (`command` may be empty).
HelpOptions help_options(const std::vector<std::string>& command);

// The subcommand names listed by `zorv <command> --help`.
std::vector<std::string> help_subcommands(const std::vector<std::string>& command);

// The words after "Usage: zorv <command>" without "[OPTIONS]" and "[SUBCOMMAND]".
std::string help_usage_arguments(const std::vector<std::string>& command);

} // namespace zorv::test::packaging
