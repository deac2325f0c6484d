/*
 * Renders a parsed Cli as one key=value line for the debug log. Optional strings become
 * debug-quoted text or none. The command variant is visited into its subcommand words and fields,
 * with the profile variant described by a nested visit.
 */
#include "cli/command_line_text.h"
#include "util/overloaded.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zorv::cli {

namespace {

// {:?} is fmt's debug format, so the value is quoted and inner quotes are escaped; an empty
// optional prints none unquoted, which keeps it apart from an empty string, printed as "".
std::string quoted(const std::optional<std::string>& value) {
  return value ? fmt::format("{:?}", *value) : std::string("none");
}

std::string describe_profile(const ProfileCommand& command) {
  return std::visit(
      Overloaded{
          [](const profile_cmd::List&) { return std::string("list"); },
          [](const profile_cmd::Show& c) { return fmt::format("show name={}", quoted(c.name)); },
          [](const profile_cmd::Create& c) {
            // name is always set and debug-quoted directly, while copy_from goes through quoted,
            // so an absent source prints none.
            return fmt::format("create name={:?} copy_from={}", c.name, quoted(c.copy_from));
          },
          [](const profile_cmd::Delete& c) { return fmt::format("delete name={:?}", c.name); },
          [](const profile_cmd::Rename& c) { return fmt::format("rename old={:?} new={:?}", c.old_name, c.new_name); },
          [](const profile_cmd::Switch& c) { return fmt::format("switch name={:?}", c.name); },
          [](const profile_cmd::Default& c) { return fmt::format("default name={:?}", c.name); },
      },
      command);
}

// A command-line without a subcommand, the top-level shorthand whose run lives in task and args,
// prints none here.
std::string describe_command(const std::optional<CliCommand>& command) {
  if (!command) return "none";
  return std::visit(
      Overloaded{
          [](const cmd::Start&) { return std::string("start"); },
          [](const cmd::Config&) { return std::string("config"); },
          [](const cmd::Profile& p) { return fmt::format("profile {}", describe_profile(p.command)); },
          [](const cmd::Create& c) { return fmt::format("create filename={:?}", c.filename); },
          [](const cmd::Run& r) {
            // args is a vector of strings, written through fmt/ranges as a bracketed list of
            // quoted items such as ["a", "b"].
            return fmt::format("run task={:?} subtask={} args={}", r.task, quoted(r.subtask), r.args);
          },
          [](const cmd::Plan& p) {
            return fmt::format("plan task_file={:?} subtask={} args={}", p.task_file, quoted(p.subtask), p.args);
          },
          [](const cmd::Mcp&) { return std::string("mcp list"); },
      },
      *command);
}

}  // namespace

std::string describe_command_line(const Cli& cli) {
  return fmt::format(
      "verbose={} model={} yes={} no_tools={} silent={} bill={} detail={} think={} profile={} keyring={} "
      "sandbox={} task={} args={} command={} output_format={}",
      cli.verbose, quoted(cli.model), cli.yes, cli.no_tools, cli.silent, cli.bill, cli.detail, cli.think,
      quoted(cli.profile), cli.keyring, quoted(cli.sandbox), quoted(cli.task), cli.args,
      describe_command(cli.command), quoted(cli.output_format));
}

}  // namespace zorv::cli
