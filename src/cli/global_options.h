#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace zorv::cli {

// How a global option takes effect on the parsed command line.
enum class GlobalKind {
  Flag,     // sets a boolean
  Counter,  // counts its occurrences (-v, clamped at 255)
  Value,    // takes the next word, or the text after "=" or after its short letter
};

// One global option: accepted at every level of the command line and, for the shorthand
// `zorv <task> [args...]`, among the extra arguments. The table of them is the one source for
// the pre-pass, the help output and the re-scan of the extra arguments.
struct GlobalOption {
  std::string_view long_name = {};  // "--model"
  char short_name = 0;         // 'm'; 0 when there is none
  GlobalKind kind = GlobalKind::Flag;
  std::string_view help = {};          // empty for an option kept out of the help
  std::string_view value_label = {};   // a value option's placeholder in the help: "<MODEL>"
  std::string_view missing_type = {};  // a value option's type in "--model: 1 required MODEL missing"
  bool Cli::*flag = nullptr;
  std::uint8_t Cli::*counter = nullptr;
  std::optional<std::string> Cli::*value = nullptr;
};

// Every global option, in help order.
std::span<const GlobalOption> global_options();

// The option written exactly as `word` ("--yes" or "-y"), or nullptr.
const GlobalOption* find_global_option(std::string_view word);

// The option whose short letter is `letter`, or nullptr.
const GlobalOption* find_short_option(char letter);

// Applies `option` to `cli`; a value option stores `value`.
void apply_global_option(Cli& cli, const GlobalOption& option, std::string value = {});

}  // namespace zorv::cli
