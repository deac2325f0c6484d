/*
 * Builds and runs one git process: fixed options that turn off the pager and the filesystem
 * monitor come before the caller's arguments, extra settings travel in GIT_CONFIG_* environment
 * variables, and the sandbox may write only in the work tree found by walking up to a .git. Both
 * output streams are decoded as they arrive by StreamText. A timeout becomes a failure carrying
 * what git printed; any other exit, zero or not, is returned as GitOutput with its success flag.
 */
#include "tools/git_runner.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "tools/path_guard.h"
#include "util/process.h"
#include "util/utf8_stream.h"

namespace zorv::tools {

namespace {

// Decodes one output stream as it arrives and keeps only what the result can show.
class StreamText {
 public:
  void add(std::string_view chunk) { kept_.append(decoder_.decode(chunk)); }
  // Call after the last chunk, so whatever the decoder still holds is appended before the kept
  // text is returned.
  std::string finish() {
    kept_.append(decoder_.finish());
    return kept_.result();
  }

 private:
  utf8::LossyDecoder decoder_;
  BoundedOutput kept_;
};

// Options before every subcommand.
constexpr std::array<std::string_view, 3> kFixedOptions = {"--no-pager", "-c", "core.fsmonitor=false"};

// The variables that add `settings` after those the user's environment may already give git.
std::vector<std::pair<std::string, std::string>> setting_variables(const std::vector<GitSetting>& settings) {
  std::vector<std::pair<std::string, std::string>> variables;
  // With no settings nothing is added, so GIT_CONFIG_COUNT stays as the environment has it.
  if (settings.empty()) return variables;
  std::size_t first = 0;
  // New settings are numbered after the ones the environment already passes, so those are kept:
  // with GIT_CONFIG_COUNT=2 and one setting, this adds KEY_2 and VALUE_2 and sets the count to 3.
  // If the count does not parse, first stays 0.
  if (const char* count = std::getenv("GIT_CONFIG_COUNT")) {
    std::from_chars(count, count + std::strlen(count), first);
  }
  for (std::size_t i = 0; i < settings.size(); ++i) {
    variables.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", first + i), settings[i].key);
    variables.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", first + i), settings[i].value);
  }
  variables.emplace_back("GIT_CONFIG_COUNT", std::to_string(first + settings.size()));
  return variables;
}

// The top of the work tree that holds `directory` (the current directory when empty): the folder
// with a .git in it. Git may write only there; outside a repository, `directory` itself.
std::filesystem::path repository_top(const std::filesystem::path& directory) {
  std::error_code error;
  const std::filesystem::path start = std::filesystem::absolute(directory.empty() ? "." : directory, error);
  for (std::filesystem::path dir = start.lexically_normal(); !dir.empty(); dir = dir.parent_path()) {
    // exists() accepts a .git file as well as a directory.
    if (std::filesystem::exists(dir / ".git", error)) return dir;
    // The parent of a root path is that root again, so without this stop the loop would never end.
    if (dir == dir.root_path()) break;
  }
  return start;
}

}  // namespace

Result<GitOutput> run_git(const std::vector<std::string>& args, const std::optional<std::string>& directory,
                          std::chrono::milliseconds time_limit, const std::vector<GitSetting>& settings) {
  StreamText out;
  StreamText err;
  process::Command command;
  command.program = "git";
  command.arguments.assign(kFixedOptions.begin(), kFixedOptions.end());
  command.arguments.insert(command.arguments.end(), args.begin(), args.end());
  if (directory) command.working_directory = *directory;
  command.extra_environment = {{"GIT_TERMINAL_PROMPT", "0"}};
  for (auto& variable : setting_variables(settings)) command.extra_environment.push_back(std::move(variable));
  command.time_limit = time_limit;
  command.sandbox = sandbox::run_settings();
  // When no directory was given, working_directory is empty and the search starts from the current
  // directory.
  command.writable_tree = repository_top(command.working_directory);
  command.keep_bytes = 0;
  command.observe_stdout = [&out](std::string_view chunk) { out.add(chunk); };
  command.observe_stderr = [&err](std::string_view chunk) { err.add(chunk); };

  const auto run = process::run_captured(command);
  if (!run) return fail(fmt::format("Failed to execute git command: {}", run.error().message));
  // The text is finished before the timeout check, so a timeout message can include it.
  GitOutput output{out.finish(), err.finish(), run->exit.succeeded()};
  if (run->exit.timed_out) {
    std::string message = fmt::format("Git command timed out after {} seconds and was stopped",
                                      std::chrono::duration_cast<std::chrono::seconds>(time_limit).count());
    for (const std::string* printed : {&output.output, &output.error}) {
      if (!printed->empty()) message += "\n" + *printed;
    }
    return fail(std::move(message));
  }
  return output;
}

}  // namespace zorv::tools
