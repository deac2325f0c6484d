/*
 * Provides the shell tool, which runs a command under `sh -c` and turns what it prints into text
 * for the model. While the process runs, `process::run_captured` hands each output chunk to a
 * lambda that feeds one `StreamText` per stream; each decodes lossily as UTF-8 and appends to a
 * `BoundedOutput`. Once the run ends, `format_output` finishes both streams and joins them.
 * `ShellTool` only checks the "command" argument and calls `run_shell_command` with
 * `kShellTimeLimit`.
 */
#include "tools/shell.h"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/path_guard.h"
#include "util/process.h"
#include "util/utf8_stream.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "shell",
    .description = "Execute a shell command and return its stdout and stderr.",
    .permission = ToolPermission::Ask,
    .parameters = R"json({"type":"object","properties":{"command":{"type":"string","description":"The shell command to execute"}},"required":["command"]})json",
    .target_key = "command",
    .target_default = "",
};

// One output stream as text, decoded as it arrives and kept only as far as it can be shown.
struct StreamText {
  utf8::LossyDecoder decoder;
  BoundedOutput text;

  void take(std::string_view chunk) { text.append(decoder.decode(chunk)); }
  // Must be called only after the last chunk has been taken; `format_output` calls it once for
  // each stream.
  const BoundedOutput& finish() {
    text.append(decoder.finish());
    return text;
  }
};

std::string format_output(StreamText& out, StreamText& err) {
  // Stdout's text is copied, so stderr can be appended to the copy.
  BoundedOutput result = out.finish();
  const BoundedOutput& err_text = err.finish();
  if (!err_text.empty()) {
    if (!result.empty()) result.append("\n");
    result.append("[stderr] ");
    result.append(err_text);
  }
  // This happens only when both streams printed nothing.
  if (result.empty()) return "(no output)";
  return result.result();
}

class ShellTool final : public FixedTool {
 public:
  ShellTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    auto command = string_argument(arguments, "command");
    if (!command) return fail("Missing 'command' argument");
    return run_shell_command(*command, kShellTimeLimit);
  }
};

}  // namespace

Result<std::string> run_shell_command(std::string_view command, std::chrono::milliseconds time_limit) {
  StreamText out, err;
  process::Command sh;
  sh.program = "sh";
  sh.arguments = {"-c", std::string(command)};
  sh.time_limit = time_limit;
  sh.sandbox = sandbox::run_settings();
  // Only the decoded, bounded text is kept.
  sh.keep_bytes = 0;
  // The lambdas capture `out` and `err` by reference; `format_output` reads them after
  // `run_captured` returns.
  sh.observe_stdout = [&out](std::string_view chunk) { out.take(chunk); };
  sh.observe_stderr = [&err](std::string_view chunk) { err.take(chunk); };

  auto run = process::run_captured(sh);
  // This fails only when the command could not be run at all; a nonzero exit status still returns
  // the output.
  if (!run) return fail(fmt::format("Failed to execute command: {}", run.error().message));
  std::string output = format_output(out, err);
  if (run->exit.timed_out) {
    return fail(fmt::format("Command stopped after {:g} s because it did not finish in time. Output until then:\n{}",
                            std::chrono::duration<double>(time_limit).count(), output));
  }
  return output;
}

std::unique_ptr<Tool> make_shell_tool() { return std::make_unique<ShellTool>(); }

}  // namespace zorv::tools
