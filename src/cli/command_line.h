#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorv::cli {

// The subcommands of `zorv profile`.
namespace profile_cmd {
struct List {};
struct Show { std::optional<std::string> name; };
struct Create { std::string name; std::optional<std::string> copy_from; };
struct Delete { std::string name; };
struct Rename { std::string old_name; std::string new_name; };
struct Switch { std::string name; };
struct Default { std::string name; };
}  // namespace profile_cmd

// The subcommands of `zorv mcp`.
namespace mcp_cmd {
struct List {};
}  // namespace mcp_cmd

using McpCommand = std::variant<mcp_cmd::List>;

using ProfileCommand = std::variant<profile_cmd::List, profile_cmd::Show, profile_cmd::Create,
                                    profile_cmd::Delete, profile_cmd::Rename, profile_cmd::Switch,
                                    profile_cmd::Default>;

// The subcommands of `zorv`.
namespace cmd {
struct Start {};
struct Config {};
struct Profile { ProfileCommand command; };
struct Mcp { McpCommand command; };
struct Run {
  std::string task;
  std::optional<std::string> subtask;
  std::vector<std::string> args;
};
struct Create { std::string filename; };
struct Plan {
  std::string task_file;
  std::optional<std::string> subtask;
  std::vector<std::string> args;
};
}  // namespace cmd

using CliCommand = std::variant<cmd::Start, cmd::Config, cmd::Profile, cmd::Run, cmd::Create, cmd::Plan, cmd::Mcp>;

// The parsed command line.
struct Cli {
  std::uint8_t verbose = 0;
  std::optional<std::string> model;
  bool yes = false;
  bool no_tools = false;
  bool silent = false;
  bool bill = false;
  bool detail = false;
  bool think = false;
  std::optional<std::string> profile;
  bool keyring = false;
  // "text", "json" or "stream-json"; checked once the command line is read.
  std::optional<std::string> output_format;
  std::optional<std::string> sandbox;
  std::optional<std::string> task;
  std::vector<std::string> args;
  std::optional<CliCommand> command;
};

// The options of one run, handed to the run and plan flows.
struct RunOptions {
  std::optional<std::string> model;
  std::optional<std::string> profile;
  bool no_tools = false;
  bool yes = false;
  bool detail = false;
  bool think = false;
  bool silent = false;
  bool plan_mode = false;
  bool keyring = false;
  // --sandbox: overrides the profile's `sandbox` for this run.
  std::optional<std::string> sandbox;
};

// The parser already printed help, the version or an error; the process ends with `status`.
struct ParseExit {
  int status;
};

// Parses the process arguments (argv[0] the program path). Help, version and parser errors are
// printed here and come back as the exit status to end with.
std::expected<Cli, ParseExit> parse_command_line(int argc, const char* const* argv);

// Writes the top-level help to standard output.
void print_help();

// Writes the long help of subcommand `name` and a line feed to standard output; false when
// `name` is not a subcommand.
bool print_subcommand_help(const std::string& name);

// The run options carried by `cli` (plan_mode false).
RunOptions run_options_from(const Cli& cli);

}  // namespace zorv::cli
