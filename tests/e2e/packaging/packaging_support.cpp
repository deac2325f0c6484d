/*
 * Helpers for the packaging tests: they run external programs with a controlled environment,
 * install the build tree once into a temporary DESTDIR, and read `zorv --help` to learn its
 * commands and options. run_command resolves the program with find_program and passes a reduced
 * environment on to run_process. InstalledTree runs cmake --install in its constructor, and
 * installed_tree() keeps one instance for the whole process. Each help_* function runs the binary
 * with --help and parses one block of the output through help_block.
 */
#include "e2e/packaging/packaging_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace zorv::test::packaging {

namespace fs = std::filesystem;

std::string find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  // If PATH is unset, /usr/bin:/bin is searched. Empty PATH entries are skipped rather than taken
  // as the current directory.
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    // The regular-file check keeps an executable directory from being accepted.
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate.string();
  }
  return {};
}

CommandOptions with_env(std::map<std::string, std::string> env, fs::path cwd) {
  CommandOptions options;
  options.env = std::move(env);
  options.cwd = std::move(cwd);
  return options;
}

ProcessResult run_command(const std::vector<std::string>& command, const CommandOptions& options) {
  if (command.empty()) throw std::invalid_argument("empty command");
  // The child inherits only PATH, HOME and TMPDIR from the test, plus LANG. options.env is applied
  // afterwards, so with_env({{"HOME","/tmp/home"}}) replaces the inherited HOME.
  std::map<std::string, std::string> full_env = {{"LANG", "C.UTF-8"}};
  for (const char* keep : {"PATH", "HOME", "TMPDIR"}) {
    if (const char* value = std::getenv(keep)) full_env[keep] = value;
  }
  for (const auto& [key, value] : options.env)
    full_env[key] = value;
  // An absolute path is used as it is. Any other first word is searched for on PATH.
  const std::string program = command.front().starts_with('/') ? command.front() : find_program(command.front());
  if (program.empty()) {
    ProcessResult missing;
    missing.err = command.front() + ": not found on PATH";
    // 127 is the shell's status for a command that was not found. Returning it instead of throwing
    // lets the caller's status check fail and report this message.
    missing.status = 127;
    return missing;
  }
  RunSpec invocation;
  invocation.timeout = options.timeout;
  invocation.cwd = options.cwd;
  return run_process(program, std::vector<std::string>(command.begin() + 1, command.end()), full_env, invocation);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  // A final line feed adds no empty line: "a\nb\n" gives {"a","b"}, while "a\n\nb" keeps the empty
  // middle line.
  while (std::getline(stream, line))
    lines.push_back(line);
  return lines;
}

InstalledTree::InstalledTree() {
  // DESTDIR is put in front of every install path, so files land in the temporary directory while
  // the configured prefix stays /usr.
  const auto result = run_command({ZORV_CMAKE_COMMAND, "--install", ZORV_BUILD_DIR, "--prefix", "/usr"},
                                  with_env({{"DESTDIR", dir_.path().string()}}));
  // If the constructor throws, installed_tree()'s static stays uninitialised and the next call
  // tries the install again.
  if (result.status != 0) throw std::runtime_error("cmake --install failed: " + result.out + result.err);
}

std::map<std::string, unsigned> InstalledTree::files() const {
  std::map<std::string, unsigned> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    // Symlinks are skipped even when they point to regular files.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    // Masking with 07777 drops the file-type bits and keeps the permission bits, giving values
    // like 0755 to compare.
    found[fs::relative(entry.path(), dir_.path()).string()] = info.st_mode & 07777;
  }
  return found;
}

const InstalledTree& installed_tree() {
  static const InstalledTree tree;
  return tree;
}

const std::map<std::string, unsigned>& expected_installed_files() {
  static const std::map<std::string, unsigned> files = {
      {"usr/bin/zorv", 0755},
      {"usr/share/man/man1/zorv.1.gz", 0644},
      {"usr/share/bash-completion/completions/zorv", 0644},
      {"usr/share/zsh/vendor-completions/_zorv", 0644},
      {"usr/share/fish/vendor_completions.d/zorv.fish", 0644},
  };
  return files;
}

namespace {

std::string help_text(const std::vector<std::string>& command) {
  std::vector<std::string> args = command;
  args.push_back("--help");
  // The binary is run directly with only LANG set, so the help text does not depend on the test's
  // environment.
  const auto result = run_process(zorv_binary(), args, {{"LANG", "C.UTF-8"}}, RunSpec{});
  if (result.status != 0) throw std::runtime_error("zorv --help failed: " + result.err);
  return result.out;
}

// The lines of one "<Heading>:" block of the help, up to the next empty line.
std::vector<std::string> help_block(const std::string& help, std::string_view heading) {
  std::vector<std::string> block;
  bool inside = false;
  for (const auto& line : lines_of(help)) {
    if (!inside) {
      // The heading, such as "Options:", must equal the whole line. A heading that is not found
      // gives an empty block.
      inside = line == heading;
      continue;
    }
    if (line.empty()) break;
    block.push_back(line);
  }
  return block;
}

} // namespace

HelpOptions help_options(const std::vector<std::string>& command) {
  // This captures the option text up to whitespace or '<' and an optional "<VALUE>" after it. For
  // example "  --model <MODEL>  ..." maps --model to MODEL.
  static const std::regex option_line(R"(^\s+(-[^\s<]+)(?:\s+<([A-Z_]+)>)?(?:\s|$))");
  HelpOptions options;
  for (const auto& line : help_block(help_text(command), "Options:")) {
    std::smatch match;
    if (!std::regex_search(line, match, option_line)) continue;
    std::stringstream names(match[1].str());
    std::string name;
    while (std::getline(names, name, ',')) {
      options.names.insert(name);
      if (match[2].matched) options.values[name] = match[2].str();
    }
  }
  return options;
}

std::vector<std::string> help_subcommands(const std::vector<std::string>& command) {
  std::vector<std::string> names;
  for (const auto& line : help_block(help_text(command), "Subcommands:")) {
    std::stringstream words(line);
    std::string name;
    // Only the first word of each line is kept; the rest is its description.
    if (words >> name) names.push_back(name);
  }
  return names;
}

std::string help_usage_arguments(const std::vector<std::string>& command) {
  std::string prefix = "Usage: zorv";
  for (const auto& word : command)
    prefix += " " + word;
  for (const auto& line : lines_of(help_text(command))) {
    // The required space after the prefix stops {"profile"} from matching "Usage: zorv profiles".
    // For example "Usage: zorv profile create [OPTIONS] NAME" yields "NAME".
    if (!line.starts_with(prefix + " ")) continue;
    std::stringstream words(line.substr(prefix.size()));
    std::string word, arguments;
    while (words >> word) {
      if (word == "[OPTIONS]" || word == "[SUBCOMMAND]") continue;
      arguments += (arguments.empty() ? "" : " ") + word;
    }
    return arguments;
  }
  // This sentinel cannot equal parsed man-page arguments, so a command without a usage line shows
  // up as a mismatch.
  return "<no usage line>";
}

} // namespace zorv::test::packaging
