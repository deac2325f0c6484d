/*
 * Holds the single table of global options and the lookups over it. Each entry names a member of
 * `Cli` through a member pointer that matches its kind. `apply_global_option` writes through the
 * pointer its kind selects, so the table alone decides what each spelling changes. Lookups scan
 * the table in order and return the first match.
 */
#include "cli/global_options.h"

#include <array>

namespace zorv::cli {

namespace {

using K = GlobalKind;

// An entry without a short name keeps it at 0, and an entry without a kind is a flag. --log and
// --detail point at the same member, so either one sets it.
constexpr std::array kGlobalOptions = {
    GlobalOption{.long_name = "--verbose", .short_name = 'v', .kind = K::Counter,
                 .help = "Turn debugging information on", .counter = &Cli::verbose},
    GlobalOption{.long_name = "--model", .short_name = 'm', .kind = K::Value,
                 .help = "Override the AI model to use (e.g., gpt-4o, kimi-k2)", .value_label = "<MODEL>",
                 .missing_type = "MODEL", .value = &Cli::model},
    GlobalOption{.long_name = "--yes", .short_name = 'y',
                 .help = "Auto-approve all tool calls (global blocklist still enforced)", .flag = &Cli::yes},
    GlobalOption{.long_name = "--no-tools", .help = "Disable tool calling (single-turn mode only)",
                 .flag = &Cli::no_tools},
    GlobalOption{.long_name = "--silent", .short_name = 's',
                 .help = "Do not ask for follow-up input when response is proceeding", .flag = &Cli::silent},
    GlobalOption{.long_name = "--bill", .help = "Print API-call and token usage summary for this command",
                 .flag = &Cli::bill},
    GlobalOption{.long_name = "--detail",
                 .help = "Show detailed runtime logs (tool calls, prompts, provider responses)",
                 .flag = &Cli::detail},
    // An older spelling of --detail, still accepted but no longer shown.
    GlobalOption{.long_name = "--log", .flag = &Cli::detail},
    GlobalOption{.long_name = "--think", .help = "Ask provider to include thinking chain and display it",
                 .flag = &Cli::think},
    GlobalOption{.long_name = "--profile", .kind = K::Value, .help = "Select configuration profile",
                 .value_label = "<PROFILE>", .missing_type = "TEXT", .value = &Cli::profile},
    GlobalOption{.long_name = "--keyring",
                 .help = "Use OS keyring for API keys (default: use credentials file at "
                         "~/.local/share/zorv/credentials)",
                 .flag = &Cli::keyring},
    GlobalOption{.long_name = "--output-format", .kind = K::Value,
                 .help = "Output format of a run: text (default), json or stream-json",
                 .value_label = "<FORMAT>", .missing_type = "FORMAT", .value = &Cli::output_format},
    GlobalOption{.long_name = "--sandbox", .kind = K::Value,
                 .help = "Confine shell and git commands: off, read-only or workspace-write (overrides the profile)",
                 .value_label = "<MODE>", .missing_type = "MODE", .value = &Cli::sandbox},
};

}  // namespace

std::span<const GlobalOption> global_options() { return kGlobalOptions; }

const GlobalOption* find_global_option(std::string_view word) {
  for (const auto& option : kGlobalOptions) {
    if (word == option.long_name) return &option;
    // A short option matches only when written as exactly two characters, such as "-m"; "-mgpt"
    // and "-vv" are not matched here.
    if (option.short_name != 0 && word.size() == 2 && word[0] == '-' && word[1] == option.short_name) return &option;
  }
  return nullptr;
}

const GlobalOption* find_short_option(char letter) {
  for (const auto& option : kGlobalOptions) {
    // The check for 0 stops a 0 letter from matching every option that has no short name.
    if (option.short_name != 0 && option.short_name == letter) return &option;
  }
  return nullptr;
}

void apply_global_option(Cli& cli, const GlobalOption& option, std::string value) {
  switch (option.kind) {
    case K::Flag: cli.*option.flag = true; break;
    case K::Counter:
      // The counter stops at 255, the top of its 8-bit member, so a long run of -v never wraps to
      // 0.
      if (cli.*option.counter < 255) ++(cli.*option.counter);
      break;
    // Flag and counter entries ignore `value`. A value option stores it and replaces any earlier
    // one, so the last --model given wins.
    case K::Value: cli.*option.value = std::move(value); break;
  }
}

}  // namespace zorv::cli
