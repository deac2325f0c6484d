// The command-line grammar. CLI11 declares the commands, prints help and version and reports
// structural errors (unknown options, missing or unexpected positionals). It cannot express the
// rest of the grammar, so a pre-pass of ours walks the words first: it recognises a subcommand
// only as the first word of its level, makes the extra arguments literal from their first word
// on, reads every known option and its value itself, and checks the arguments are UTF-8.
// CLI11 then sees only subcommand names, help and version flags, unknown options and the
// positionals after "--".

#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/command_grammar.h"
#include "cli/command_pre_pass.h"
#include "cli/extra_args.h"
#include "cli/global_options.h"
#include "util/utf8.h"

namespace zorv::cli {

using grammar::child_named;
using grammar::has_children;
using grammar::info;
using grammar::kLevels;
using grammar::kProgram;
using grammar::kVersion;
using grammar::Level;
using grammar::LevelInfo;
using grammar::report_parse_error;

namespace {

constexpr std::string_view kAbout = "A CLI tool to run AI tasks in terminal or CI/CD";
constexpr std::string_view kArgsHelp =
    "Extra arguments: positional values, --variable value pairs for task templates, or #subtask selector";
constexpr std::string_view kSubtaskHelp = "Optional sub-task name (e.g., #summary)";

// ---------------------------------------------------------------------------------------------
// The CLI11 declaration, used for validation and help output.

struct Bindings {
  std::optional<std::string> task;
  std::vector<std::string> args;
  std::string sub_task;
  std::string task_file;
  std::string filename;
  std::optional<std::string> name;
  std::string old_name;
  std::string new_name;
  // Global flags and values are read by the pre-pass; CLI11 only shows them in help.
  int unused_count = 0;
  bool unused_flag = false;
  std::string unused_text;
};

void add_global_options(CLI::App& app, Bindings& b) {
  for (const GlobalOption& option : global_options()) {
    const std::string names = option.short_name != 0
                                  ? fmt::format("-{},{}", option.short_name, option.long_name)
                                  : std::string(option.long_name);
    const std::string help(option.help);
    CLI::Option* added = nullptr;
    switch (option.kind) {
      case GlobalKind::Counter: added = app.add_flag(names, b.unused_count, help); break;
      case GlobalKind::Flag: added = app.add_flag(names, b.unused_flag, help); break;
      case GlobalKind::Value:
        added = app.add_option(names, b.unused_text, help)->option_text(std::string(option.value_label));
        break;
    }
    if (option.help.empty()) added->group("");
  }
}

CLI::App* add_level(CLI::App& parent, const LevelInfo& entry, Bindings& b) {
  CLI::App* app = parent.add_subcommand(std::string(entry.name), std::string(entry.help));
  app->fallthrough();
  add_global_options(*app, b);
  app->set_help_flag("-h,--help", "Print help");
  return app;
}

// The positionals and options of `level` beyond the global options.
void add_level_arguments(CLI::App& sub, Level level, Bindings& b) {
  switch (level) {
    case Level::Run:
      sub.add_option("TASK", b.task, "The task description or file path")->required();
      sub.add_option("--subtask", b.sub_task, std::string(kSubtaskHelp))->option_text("<SUBTASK>");
      sub.add_option("ARGS", b.args, std::string(kArgsHelp));
      break;
    case Level::Plan:
      sub.add_option("TASK_FILE", b.task_file, "The task file to plan")->required();
      sub.add_option("--subtask", b.sub_task, std::string(kSubtaskHelp))->option_text("<SUBTASK>");
      sub.add_option("ARGS", b.args, std::string(kArgsHelp));
      break;
    case Level::Create:
      sub.add_option("FILENAME", b.filename, "The filename to create")->required();
      break;
    case Level::ProfileShow:
      sub.add_option("NAME", b.name, "Profile name");
      break;
    case Level::ProfileCreate:
      sub.add_option("NAME", b.name, "New profile name")->required();
      sub.add_option("--copy-from", b.sub_task, "Optional source profile to copy from")->option_text("<COPY_FROM>");
      break;
    case Level::ProfileDelete:
    case Level::ProfileSwitch:
    case Level::ProfileDefault:
      sub.add_option("NAME", b.name, "Profile name")->required();
      break;
    case Level::ProfileRename:
      sub.add_option("OLD", b.old_name, "Existing profile name")->required();
      sub.add_option("NEW", b.new_name, "New profile name")->required();
      break;
    default:
      break;
  }
}

struct Parser {
  Bindings bindings;
  CLI::App app{std::string(kAbout), std::string(kProgram)};
  std::array<CLI::App*, kLevels.size()> apps{};

  Parser() {
    app.set_version_flag("-V,--version", fmt::format("{} {}", kProgram, kVersion), "Print version");
    app.set_help_flag("-h,--help", "Print help");
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.get_formatter()->column_width(34);
    app.get_formatter()->label("REQUIRED", "(required)");
    app.get_formatter()->label("TEXT", "");
    add_global_options(app, bindings);
    app.add_option("TASK", bindings.task, "Task description or file path (shorthand for `zorv run`)");
    app.add_option("ARGS", bindings.args, std::string(kArgsHelp));
    apps[0] = &app;
    for (std::size_t i = 1; i < kLevels.size(); ++i) {
      const auto& entry = kLevels[i];
      apps[i] = add_level(*apps[static_cast<std::size_t>(entry.parent)], entry, bindings);
      add_level_arguments(*apps[i], entry.level, bindings);
    }
    constexpr const char* kHelpCommand = "Print this message or the help of the given subcommand(s)";
    app.add_subcommand("help", kHelpCommand);
    at(Level::Profile).add_subcommand("help", kHelpCommand);
    at(Level::Mcp).add_subcommand("help", kHelpCommand);
  }

  CLI::App& at(Level level) { return *apps[static_cast<std::size_t>(level)]; }

  // The help of `level`, its usage line naming the whole command ("zorv profile list").
  std::string help_of(Level level) {
    if (level == Level::Top) return app.help();
    const Level parent = info(level).parent;
    const std::string prefix = parent == Level::Top ? std::string(kProgram)
                                                    : fmt::format("{} {}", kProgram, info(parent).name);
    return at(level).help(prefix);
  }
};

// `zorv help [command...]`: the help of the named command, or of the level itself.
int print_help_topic(Parser& parser, Level level, std::span<const std::string> topic) {
  for (const auto& name : topic) {
    const auto child = child_named(level, name);
    if (!child) {
      return report_parse_error(fmt::format("unrecognized subcommand '{}'", name)).status;
    }
    level = *child;
  }
  fmt::print(stdout, "{}", parser.help_of(level));
  return 0;
}

CliCommand command_from(const PrePass& pass, Bindings& b) {
  switch (pass.level) {
    case Level::Start: return cmd::Start{};
    case Level::Config: return cmd::Config{};
    case Level::Run: return cmd::Run{b.task.value_or(""), pass.subtask, pass.extra_args};
    case Level::Plan: return cmd::Plan{b.task_file, pass.subtask, pass.extra_args};
    case Level::Create: return cmd::Create{b.filename};
    case Level::ProfileList: return cmd::Profile{profile_cmd::List{}};
    case Level::ProfileShow: return cmd::Profile{profile_cmd::Show{b.name}};
    case Level::ProfileCreate: return cmd::Profile{profile_cmd::Create{b.name.value_or(""), pass.copy_from}};
    case Level::ProfileDelete: return cmd::Profile{profile_cmd::Delete{b.name.value_or("")}};
    case Level::ProfileRename: return cmd::Profile{profile_cmd::Rename{b.old_name, b.new_name}};
    case Level::ProfileSwitch: return cmd::Profile{profile_cmd::Switch{b.name.value_or("")}};
    case Level::ProfileDefault: return cmd::Profile{profile_cmd::Default{b.name.value_or("")}};
    case Level::McpList: return cmd::Mcp{mcp_cmd::List{}};
    default: return cmd::Start{};
  }
}

}  // namespace

namespace {

std::expected<std::vector<std::string>, ParseExit> argument_words(int argc, const char* const* argv) {
  std::vector<std::string> words;
  words.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) {
    words.emplace_back(argv[i]);
    if (!utf8::is_valid(words.back())) {
      return std::unexpected(report_parse_error("Invalid UTF-8 was detected in one or more arguments"));
    }
  }
  return words;
}

// The positionals of `pass` as CLI11 would bind them.
Bindings bind_positionals(const PrePass& pass) {
  Bindings b;
  const auto& p = pass.positionals;
  const auto at = [&p](std::size_t i) { return i < p.size() ? p[i] : std::string(); };
  switch (pass.level) {
    case Level::Top: if (!p.empty()) b.task = p[0]; break;
    case Level::Run: b.task = at(0); break;
    case Level::Plan: b.task_file = at(0); break;
    case Level::Create: b.filename = at(0); break;
    case Level::ProfileShow: if (!p.empty()) b.name = p[0]; break;
    case Level::ProfileRename: b.old_name = at(0), b.new_name = at(1); break;
    default: if (!p.empty()) b.name = p[0]; break;
  }
  return b;
}

// Whether CLI11 has anything to add: help, a version, unknown options, a missing positional or
// `zorv profile` or `zorv mcp` alone. Everything else the pre-pass has read completely, and building the
// CLI11 declaration (two hundred options) would only cost start-up time.
bool needs_cli11(const PrePass& pass) {
  return !pass.passthrough.empty() || pass.level == Level::Profile || pass.level == Level::Mcp ||
         pass.positionals.size() < info(pass.level).required;
}

// `zorv --version` (or -V) and nothing else: the version line, as CLI11 prints it.
bool asks_version_only(const PrePass& pass) {
  return pass.level == Level::Top && pass.positionals.empty() && pass.unknown_options.empty() &&
         !pass.passthrough.empty() &&
         std::ranges::all_of(pass.passthrough, [](const std::string& w) { return w == "--version" || w == "-V"; });
}

// Runs CLI11 over what the pre-pass left to it: help and version output, its own errors.
std::expected<void, ParseExit> run_cli11(Parser& parser, const PrePass& pass) {
  if (!pass.unknown_options.empty() && !pass.asks_help_or_version) {
    const auto& unknown = pass.unknown_options;
    return std::unexpected(report_parse_error(
        unknown.size() == 1 ? fmt::format("The following argument was not expected: {}", unknown.front())
                            : fmt::format("The following arguments were not expected: {}", fmt::join(unknown, " "))));
  }
  std::vector<std::string> words = pass.path;
  words.insert(words.end(), pass.passthrough.begin(), pass.passthrough.end());
  if (!pass.positionals.empty()) {
    words.emplace_back("--");
    words.insert(words.end(), pass.positionals.begin(), pass.positionals.end());
  }
  std::reverse(words.begin(), words.end());  // CLI11 reads its arguments from a reversed vector
  try {
    parser.app.parse(words);
  } catch (const CLI::ParseError& e) {
    std::fflush(stdout);
    const int code = parser.app.exit(e);
    return std::unexpected(ParseExit{code == 0 ? 0 : 2});
  }
  if (pass.level == Level::Profile || pass.level == Level::Mcp) {
    // `zorv profile` or `zorv mcp` alone: the help of the command, as an error.
    std::fflush(stdout);
    fmt::print(stderr, "{}", parser.help_of(pass.level));
    return std::unexpected(ParseExit{2});
  }
  return {};
}

Cli finish(PrePass pass, Bindings& bindings) {
  Cli cli = std::move(pass.cli);
  if (pass.level == Level::Top) {
    cli.task = bindings.task;
    cli.args = std::move(pass.extra_args);
  } else {
    cli.command = command_from(pass, bindings);
  }
  return cli;
}

}  // namespace

std::expected<Cli, ParseExit> parse_command_line(int argc, const char* const* argv) {
  auto words = argument_words(argc, argv);
  if (!words) return std::unexpected(words.error());
  auto pass = pre_pass(*words);
  if (!pass) return std::unexpected(pass.error());
  if (asks_version_only(*pass)) {
    fmt::print(stdout, "{} {}\n", kProgram, kVersion);
    return std::unexpected(ParseExit{0});
  }
  if (!pass->help_command && !needs_cli11(*pass)) {
    Bindings bindings = bind_positionals(*pass);
    return finish(std::move(*pass), bindings);
  }
  Parser parser;
  if (pass->help_command) return std::unexpected(ParseExit{print_help_topic(parser, pass->level, pass->extra_args)});
  if (auto parsed = run_cli11(parser, *pass); !parsed) return std::unexpected(parsed.error());
  return finish(std::move(*pass), parser.bindings);
}

void print_help() {
  Parser parser;
  fmt::print(stdout, "{}", parser.app.help());
}

bool print_subcommand_help(const std::string& name) {
  const auto level = child_named(Level::Top, name);
  if (!level) return false;
  Parser parser;
  fmt::print(stdout, "{}\n", parser.help_of(*level));
  return true;
}

RunOptions run_options_from(const Cli& cli) {
  return RunOptions{cli.model, cli.profile, cli.no_tools, cli.yes, cli.detail, cli.think, cli.silent,
                    false, cli.keyring, cli.sandbox};
}

}  // namespace zorv::cli
