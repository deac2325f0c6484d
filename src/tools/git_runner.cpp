#include "tools/git_runner.h"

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
  std::string finish() {
    kept_.append(decoder_.finish());
    return kept_.result();
  }

 private:
  utf8::LossyDecoder decoder_;
  BoundedOutput kept_;
};

}  // namespace

Result<GitOutput> run_git(const std::vector<std::string>& args, const std::optional<std::string>& directory,
                          std::chrono::milliseconds time_limit) {
  StreamText out;
  StreamText err;
  process::Command command;
  command.program = "git";
  command.arguments = args;
  if (directory) command.working_directory = *directory;
  command.extra_environment = {{"GIT_TERMINAL_PROMPT", "0"}};
  command.time_limit = time_limit;
  command.keep_bytes = 0;
  command.observe_stdout = [&out](std::string_view chunk) { out.add(chunk); };
  command.observe_stderr = [&err](std::string_view chunk) { err.add(chunk); };

  const auto run = process::run_captured(command);
  if (!run) return fail(fmt::format("Failed to execute git command: {}", run.error().message));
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
