#include "cli/extra_args.h"

#include <initializer_list>
#include <string_view>

namespace zorv::cli {

namespace {

// The text after the first "=" when `word` starts with one of the "--name=" prefixes.
std::optional<std::string> value_after(std::string_view word, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (word.starts_with(prefix)) return std::string(word.substr(prefix.size()));
  }
  return std::nullopt;
}

}  // namespace

bool apply_global_flag(Cli& cli, std::string_view word) {
  if (word == "--detail" || word == "--log") {
    cli.detail = true;
  } else if (word == "--think") {
    cli.think = true;
  } else if (word == "--bill") {
    cli.bill = true;
  } else if (word == "--yes" || word == "-y") {
    cli.yes = true;
  } else if (word == "--silent" || word == "-s") {
    cli.silent = true;
  } else if (word == "--no-tools") {
    cli.no_tools = true;
  } else if (word == "--keyring") {
    cli.keyring = true;
  } else if (word == "-v" || word == "--verbose") {
    if (cli.verbose < 255) ++cli.verbose;
  } else {
    return false;
  }
  return true;
}

Cli rescan_extra_args(Cli cli) {
  std::vector<std::string> kept;
  const auto& args = cli.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (apply_global_flag(cli, word)) {
      continue;
    } else if (word == "--model" || word == "-m" || word == "--profile") {
      // A trailing option without its value is dropped.
      if (i + 1 < args.size()) {
        (word == "--profile" ? cli.profile : cli.model) = args[i + 1];
        ++i;
      }
    } else if (auto model = value_after(word, {"--model=", "-m="})) {
      cli.model = std::move(*model);
    } else if (auto profile = value_after(word, {"--profile="})) {
      cli.profile = std::move(*profile);
    } else {
      kept.push_back(args[i]);
    }
  }
  cli.args = std::move(kept);
  return cli;
}

SubtaskSelection split_subtask_selector(std::optional<std::string> explicit_name,
                                        std::vector<std::string> args) {
  if (explicit_name) return {std::move(explicit_name), std::move(args)};
  SubtaskSelection selection;
  for (auto& arg : args) {
    if (!selection.subtask && arg.size() > 1 && arg.front() == '#') {
      selection.subtask = arg.substr(1);
    } else {
      selection.args.push_back(std::move(arg));
    }
  }
  return selection;
}

}  // namespace zorv::cli
