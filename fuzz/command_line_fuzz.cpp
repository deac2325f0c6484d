// The command-line parser (pre-pass, CLI11 and the re-scan of the shorthand's extra
// arguments) on arbitrary argument vectors: the input's NUL-separated fields are the words
// after the program name.

#include "cli/command_line.h"
#include "cli/command_line_text.h"
#include "cli/extra_args.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Help, version and error texts are printed by the parser itself.
  zorv::fuzz::silence_standard_streams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  // Real command lines are short; long ones only slow the search down.
  if (size > 4096) return 0;
  const auto words = fuzz::split_fields(fuzz::as_text(data, size), '\0');
  std::vector<const char*> argv = {"zorv"};
  for (const auto& word : words)
    argv.push_back(word.c_str());
  argv.push_back(nullptr);

  auto parsed = cli::parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
  if (!parsed) {
    const int status = parsed.error().status;
    fuzz::require(status == 0 || status == 2, "the parser ends with status 0 or 2");
    return 0;
  }
  cli::Cli line = std::move(*parsed);
  if (!line.command && line.task) line = cli::rescan_extra_args(std::move(line));
  (void)cli::describe_command_line(line);
  (void)cli::run_options_from(line);

  std::optional<std::string> subtask;
  std::vector<std::string> args = line.args;
  if (line.command) {
    if (const auto* run = std::get_if<cli::cmd::Run>(&*line.command)) subtask = run->subtask, args = run->args;
    if (const auto* plan = std::get_if<cli::cmd::Plan>(&*line.command)) subtask = plan->subtask, args = plan->args;
  }
  const auto selection = cli::split_subtask_selector(subtask, args);
  fuzz::require(selection.args.size() <= args.size(), "selecting a sub-task never adds arguments");
  return 0;
}
