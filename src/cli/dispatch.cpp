/*
 * Turns a parsed command line into a call of the command it names. `dispatch` sends each
 * subcommand to its runner, settling the sub-task of run and plan first. With no subcommand,
 * `shorthand` reads the first word as a task: it treats run, plan, start and config specially,
 * then tries the word as a task file and finally as a task sentence. Run options are rebuilt from
 * `cli` through `run_options_from` at each call.
 */
#include "cli/dispatch.h"

#include <algorithm>

#include "cli/commands.h"
#include "cli/extra_args.h"
#include "credentials/api_keys.h"
#include "setup/config_menu.h"
#include "setup/wizard.h"
#include "task/task_file.h"
#include "task/template.h"
#include "terminal/terminal.h"
#include "util/overloaded.h"
#include "util/text_file.h"

namespace zorv::cli {

namespace {

Status print_help_of(const std::string& command) {
  print_subcommand_help(command);
  // Flushing at once turns a failed write to standard output into an error instead of a silent
  // success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return fail("Failed to print help", "standard output could not be written");
  }
  return {};
}

// `zorv run ...` or `zorv plan ...` reached through the shorthand, e.g. after a global option.
Status word_command(const Cli& cli, const std::string& command, std::string_view missing_message,
                    bool is_plan) {
  const auto& args = cli.args;
  if (args.empty()) return fail(std::string(missing_message));
  // A help word anywhere among the arguments wins, so `zorv run task -h` prints the help of run
  // and runs nothing.
  if (std::ranges::any_of(args, [](const std::string& a) { return a == "-h" || a == "--help"; })) {
    return print_help_of(command);
  }
  // The first argument is the task. The rest may hold a "#name" selector: ["build.md", "#test",
  // "x"] gives task build.md, sub-task test and args ["x"].
  auto selection = split_subtask_selector(std::nullopt, {args.begin() + 1, args.end()});
  const auto options = run_options_from(cli);
  if (is_plan) return plan_task(args.front(), selection.subtask, selection.args, options);
  return run_task(args.front(), selection.subtask, selection.args, options);
}

Status shorthand(const Cli& cli) {
  if (!cli.task) {
    print_help();
    return {};
  }
  const std::string& task = *cli.task;
  if (task == "run") return word_command(cli, "run", "Missing task. Usage: zorv run <task>", false);
  if (task == "plan") return word_command(cli, "plan", "Missing task file. Usage: zorv plan <task_file>", true);
  // start and config name their commands only when nothing follows them; with arguments they fall
  // through and are treated as a task named start or config.
  if (task == "start" && cli.args.empty()) return setup::run_setup_wizard(cli.profile, credentials::key_store(cli.keyring));
  if (task == "config" && cli.args.empty()) return setup::run_config_menu(cli.profile, credentials::key_store(cli.keyring));

  auto selection = split_subtask_selector(std::nullopt, cli.args);
  const auto options = run_options_from(cli);
  if (text_file::is_regular_file(task)) {
    // Read once: a large file costs its parse a single time on either path.
    auto file = task::parse_task_file(task);
    if (!file) return std::unexpected(std::move(file.error()));
    // With too few arguments, a terminal user gets the preview to fill in the rest.
    if (selection.args.size() < task::extract_placeholders(file->content).size() && terminal::is_interactive()) {
      return plan_task_file(task, *file, selection.subtask, selection.args, options);
    }
    return run_task_file(task, *file, selection.subtask, selection.args, options);
  }
  return run_task(task, selection.subtask, selection.args, options);
}

}  // namespace

Status dispatch(const Cli& cli) {
  if (!cli.command) return shorthand(cli);
  return std::visit(
      Overloaded{
          [&](const cmd::Start&) { return setup::run_setup_wizard(cli.profile, credentials::key_store(cli.keyring)); },
          [&](const cmd::Config&) { return setup::run_config_menu(cli.profile, credentials::key_store(cli.keyring)); },
          [&](const cmd::Profile& p) { return run_profile_command(p.command, cli.profile); },
          [&](const cmd::Mcp& m) { return run_mcp_command(m.command, cli.profile); },
          [&](const cmd::Create& c) { return run_create_command(c.filename); },
          [&](const cmd::Run& r) {
            // An explicit sub-task from the subcommand wins; then no "#name" argument is taken
            // out, and all of them stay arguments.
            auto selection = split_subtask_selector(r.subtask, r.args);
            return run_task(r.task, selection.subtask, selection.args, run_options_from(cli));
          },
          [&](const cmd::Plan& p) {
            auto selection = split_subtask_selector(p.subtask, p.args);
            return plan_task(p.task_file, selection.subtask, selection.args, run_options_from(cli));
          },
      },
      *cli.command);
}

}  // namespace zorv::cli
