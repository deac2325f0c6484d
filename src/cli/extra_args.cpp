/*
 * Post-processes extra arguments. `rescan_extra_args` uses the shared option table to pull global
 * options out of the shorthand's arguments in any of the spellings it accepts, and keeps the
 * remaining words in their order. `split_subtask_selector` takes a sub-task selector out of the
 * arguments when no explicit name is given.
 */
#include "cli/extra_args.h"

#include <string_view>

#include "cli/global_options.h"

namespace zorv::cli {

namespace {

// The value written after "=" in `word` when it reads "--name=value" or "-n=value" for a
// value option; the option is returned through `option`.
std::optional<std::string> attached_value(std::string_view word, const GlobalOption*& option) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  option = find_global_option(word.substr(0, eq));
  // A flag or counter written with "=" (for example "--yes=1") is not matched, so it stays an
  // ordinary argument.
  if (option == nullptr || option->kind != GlobalKind::Value) return std::nullopt;
  return std::string(word.substr(eq + 1));
}

}  // namespace

Cli rescan_extra_args(Cli cli) {
  std::vector<std::string> kept;
  const auto& args = cli.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const GlobalOption* option = find_global_option(args[i]);
    if (option != nullptr && option->kind != GlobalKind::Value) {
      apply_global_option(cli, *option);
    } else if (option != nullptr) {
      // A trailing option without its value is dropped.
      if (i + 1 < args.size()) apply_global_option(cli, *option, args[++i]);
    } else if (auto value = attached_value(args[i], option)) {
      apply_global_option(cli, *option, std::move(*value));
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
    // Only the first "#name" is taken, and a lone "#" stays an argument. For example, ["#a", "#b"]
    // gives sub-task a and args ["#b"].
    if (!selection.subtask && arg.size() > 1 && arg.front() == '#') {
      selection.subtask = arg.substr(1);
    } else {
      selection.args.push_back(std::move(arg));
    }
  }
  return selection;
}

}  // namespace zorv::cli
