// The command-line grammar. CLI11 declares the commands, prints help and version and reports
// structural errors (unknown options, missing or unexpected positionals). It cannot express the
// rest of the grammar, so a pre-pass of ours walks the words first: it recognises a subcommand
// only as the first word of its level, makes the extra arguments literal from their first word
// on, reads every known option and its value itself, and checks the arguments are UTF-8.
// CLI11 then sees only subcommand names, help and version flags, unknown options and the
// positionals after "--".

#include "cli/command_line.h"

#include <array>
#include <cstdio>
#include <span>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/extra_args.h"
#include "util/utf8.h"

namespace zorv::cli {

namespace {

constexpr std::string_view kProgram = "zorv";
constexpr std::string_view kVersion = ZORV_VERSION;
constexpr std::string_view kAbout = "A CLI tool to run AI tasks in terminal or CI/CD";
constexpr std::string_view kArgsHelp =
    "Extra arguments: positional values, --variable value pairs for task templates, or #subtask selector";
constexpr std::string_view kSubtaskHelp = "Optional sub-task name (e.g., #summary)";

// ---------------------------------------------------------------------------------------------
// Command table

enum class Level {
  Top, Start, Config, Profile, Run, Create, Plan,
  ProfileList, ProfileShow, ProfileCreate, ProfileDelete, ProfileRename, ProfileSwitch, ProfileDefault,
};

struct LevelInfo {
  Level level;
  Level parent;
  std::string_view name;
  std::string_view help;
  // Value options of this level besides the global ones.
  std::string_view value_option;
  // Positionals read before the literal extra arguments start (levels that have them).
  bool has_extra_args;
};

constexpr std::array<LevelInfo, 14> kLevels = {{
    {Level::Top, Level::Top, "", "", "", true},
    {Level::Start, Level::Top, "start", "First-time setup wizard", "", false},
    {Level::Config, Level::Top, "config", "Configure AI model provider and other settings", "", false},
    {Level::Profile, Level::Top, "profile", "Manage profiles", "", false},
    {Level::Run, Level::Top, "run", "Run a task directly", "--subtask", true},
    {Level::Create, Level::Top, "create", "Create a new task file", "", false},
    {Level::Plan, Level::Top, "plan", "Plan and preview a task execution", "--subtask", true},
    {Level::ProfileList, Level::Profile, "list", "List all profiles", "", false},
    {Level::ProfileShow, Level::Profile, "show", "Show profile details", "", false},
    {Level::ProfileCreate, Level::Profile, "create", "Create a new profile", "--copy-from", false},
    {Level::ProfileDelete, Level::Profile, "delete", "Delete a profile", "", false},
    {Level::ProfileRename, Level::Profile, "rename", "Rename a profile", "", false},
    {Level::ProfileSwitch, Level::Profile, "switch", "Set active profile", "", false},
    {Level::ProfileDefault, Level::Profile, "default", "Set default profile", "", false},
}};

const LevelInfo& info(Level level) {
  for (const auto& entry : kLevels) {
    if (entry.level == level) return entry;
  }
  return kLevels[0];
}

std::optional<Level> child_named(Level parent, std::string_view name) {
  for (const auto& entry : kLevels) {
    if (entry.level != Level::Top && entry.parent == parent && entry.name == name) return entry.level;
  }
  return std::nullopt;
}

bool has_children(Level level) { return level == Level::Top || level == Level::Profile; }

// How many positionals a level without extra arguments accepts.
std::size_t max_positionals(Level level) {
  switch (level) {
    case Level::Create: case Level::ProfileShow: case Level::ProfileCreate: case Level::ProfileDelete:
    case Level::ProfileSwitch: case Level::ProfileDefault:
      return 1;
    case Level::ProfileRename:
      return 2;
    default:
      return 0;
  }
}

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
  app.add_flag("-v,--verbose", b.unused_count, "Turn debugging information on");
  app.add_option("-m,--model", b.unused_text, "Override the AI model to use (e.g., gpt-4o, kimi-k2)")
      ->option_text("<MODEL>");
  app.add_flag("-y,--yes", b.unused_flag, "Auto-approve all tool calls (global blocklist still enforced)");
  app.add_flag("--no-tools", b.unused_flag, "Disable tool calling (single-turn mode only)");
  app.add_flag("-s,--silent", b.unused_flag, "Do not ask for follow-up input when response is proceeding");
  app.add_flag("--bill", b.unused_flag, "Print API-call and token usage summary for this command");
  app.add_flag("--detail", b.unused_flag, "Show detailed runtime logs (tool calls, prompts, provider responses)");
  app.add_flag("--log", b.unused_flag)->group("");
  app.add_flag("--think", b.unused_flag, "Ask provider to include thinking chain and display it");
  app.add_option("--profile", b.unused_text, "Select configuration profile")->option_text("<PROFILE>");
  app.add_flag("--keyring", b.unused_flag,
               "Use OS keyring for API keys (default: use credentials file at ~/.local/share/zorv/credentials)");
}

CLI::App* add_level(CLI::App& parent, const LevelInfo& entry, Bindings& b) {
  CLI::App* app = parent.add_subcommand(std::string(entry.name), std::string(entry.help));
  app->fallthrough();
  add_global_options(*app, b);
  return app;
}

struct Parser {
  Bindings bindings;
  CLI::App app{std::string(kAbout), std::string(kProgram)};
  std::array<CLI::App*, kLevels.size()> apps{};

  Parser() {
    auto& b = bindings;
    app.set_version_flag("-V,--version", fmt::format("{} {}", kProgram, kVersion), "Print version");
    app.set_help_flag("-h,--help", "Print help");
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.get_formatter()->column_width(34);
    app.get_formatter()->label("REQUIRED", "(required)");
    app.get_formatter()->label("TEXT", "");
    add_global_options(app, b);
    app.add_option("TASK", b.task, "Task description or file path (shorthand for `zorv run`)");
    app.add_option("ARGS", b.args, std::string(kArgsHelp));
    apps[0] = &app;
    for (std::size_t i = 1; i < kLevels.size(); ++i) {
      const auto& entry = kLevels[i];
      CLI::App* parent = apps[static_cast<std::size_t>(entry.parent)];
      CLI::App* sub = add_level(*parent, entry, b);
      sub->set_help_flag("-h,--help", "Print help");
      apps[i] = sub;
      switch (entry.level) {
        case Level::Run:
          sub->add_option("TASK", b.task, "The task description or file path")->required();
          sub->add_option("--subtask", b.sub_task, std::string(kSubtaskHelp))->option_text("<SUBTASK>");
          sub->add_option("ARGS", b.args, std::string(kArgsHelp));
          break;
        case Level::Plan:
          sub->add_option("TASK_FILE", b.task_file, "The task file to plan")->required();
          sub->add_option("--subtask", b.sub_task, std::string(kSubtaskHelp))->option_text("<SUBTASK>");
          sub->add_option("ARGS", b.args, std::string(kArgsHelp));
          break;
        case Level::Create:
          sub->add_option("FILENAME", b.filename, "The filename to create")->required();
          break;
        case Level::ProfileShow:
          sub->add_option("NAME", b.name, "Profile name");
          break;
        case Level::ProfileCreate:
          sub->add_option("NAME", b.name, "New profile name")->required();
          sub->add_option("--copy-from", b.sub_task, "Optional source profile to copy from")
              ->option_text("<COPY_FROM>");
          break;
        case Level::ProfileDelete:
        case Level::ProfileSwitch:
        case Level::ProfileDefault:
          sub->add_option("NAME", b.name, "Profile name")->required();
          break;
        case Level::ProfileRename:
          sub->add_option("OLD", b.old_name, "Existing profile name")->required();
          sub->add_option("NEW", b.new_name, "New profile name")->required();
          break;
        default:
          break;
      }
    }
    app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    apps[static_cast<std::size_t>(Level::Profile)]->add_subcommand(
        "help", "Print this message or the help of the given subcommand(s)");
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

// ---------------------------------------------------------------------------------------------
// The pre-pass.

enum class OptionKind { Flag, Value, Help, Version, Unknown };

struct WordReading {
  OptionKind kind = OptionKind::Unknown;
  // For clusters of short flags, each flag letter; for values, the canonical option name.
  std::string flags;
  std::string option;
  std::optional<std::string> attached_value;
};

constexpr std::string_view kShortFlags = "vysh";

// The option names known at `level`, long form, and whether they take a value.
std::optional<OptionKind> long_option_kind(std::string_view name, Level level) {
  static constexpr std::array<std::string_view, 9> kFlags = {
      "--verbose", "--yes", "--no-tools", "--silent", "--bill", "--detail", "--log", "--think", "--keyring"};
  for (auto flag : kFlags) {
    if (name == flag) return OptionKind::Flag;
  }
  if (name == "--model" || name == "--profile") return OptionKind::Value;
  if (name == "--help") return OptionKind::Help;
  if (name == "--version" && level == Level::Top) return OptionKind::Version;
  if (!info(level).value_option.empty() && name == info(level).value_option) return OptionKind::Value;
  return std::nullopt;
}

WordReading read_option_word(std::string_view word, Level level) {
  WordReading reading;
  if (word.starts_with("--")) {
    const auto eq = word.find('=');
    const std::string_view name = word.substr(0, eq);
    const auto kind = long_option_kind(name, level);
    if (!kind) return reading;
    if (eq != std::string_view::npos && *kind != OptionKind::Value) return reading;  // "--yes=1"
    reading.kind = *kind;
    reading.option = std::string(name);
    if (*kind == OptionKind::Flag) reading.flags = std::string(name);
    if (eq != std::string_view::npos) reading.attached_value = std::string(word.substr(eq + 1));
    return reading;
  }
  // A cluster of short options: flags, then possibly -m with its value attached or next.
  reading.kind = OptionKind::Flag;
  for (std::size_t i = 1; i < word.size(); ++i) {
    const char c = word[i];
    if (c == 'm') {
      reading.kind = OptionKind::Value;
      reading.option = "--model";
      std::string_view rest = word.substr(i + 1);
      if (rest.starts_with('=')) rest.remove_prefix(1), reading.attached_value = std::string(rest);
      else if (!rest.empty()) reading.attached_value = std::string(rest);
      return reading;
    }
    if (c == 'V' && level == Level::Top) {
      reading.flags += c;
      continue;
    }
    if (kShortFlags.find(c) == std::string_view::npos) return WordReading{};
    reading.flags += c;
  }
  return reading;
}

bool looks_like_option(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

struct PrePass {
  Level level = Level::Top;
  std::vector<std::string> path;        // subcommand names, outermost first
  std::vector<std::string> positionals;
  std::vector<std::string> passthrough; // words CLI11 judges: help, version, unknown options
  std::vector<std::string> extra_args;
  std::optional<std::string> subtask;
  std::optional<std::string> copy_from;
  std::optional<std::string> help_topic_error;
  bool help_command = false;
  std::vector<std::string> unknown_options;
  bool asks_help_or_version = false;
  Cli cli;
};

// `flag` is a long option name or the letter of a short one.
void apply_flag(Cli& cli, std::string_view flag) {
  if (flag.size() == 1) {
    const char word[] = {'-', flag.front(), '\0'};
    apply_global_flag(cli, word);
  } else {
    apply_global_flag(cli, flag);
  }
}

void apply_value(PrePass& pass, std::string_view option, std::string value) {
  if (option == "--model") pass.cli.model = std::move(value);
  else if (option == "--profile") pass.cli.profile = std::move(value);
  else if (option == "--subtask") pass.subtask = std::move(value);
  else if (option == "--copy-from") pass.copy_from = std::move(value);
}

// Parser errors are printed like CLI11's own: the message, then the usage hint.
ParseExit report_parse_error(std::string_view message) {
  std::fflush(stdout);
  fmt::print(stderr, "{}\nRun with --help for more information.\n", message);
  return ParseExit{2};
}

std::expected<PrePass, ParseExit> pre_pass(std::span<const std::string> words) {
  PrePass pass;
  bool options_ended = false;
  bool seen_at_top = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const LevelInfo& level = info(pass.level);
    const bool extra_args_next = level.has_extra_args && !pass.positionals.empty();

    if (!options_ended && word == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && looks_like_option(word)) {
      WordReading reading = read_option_word(word, pass.level);
      if (reading.kind == OptionKind::Unknown) {
        if (extra_args_next) {
          pass.extra_args.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
          break;
        }
        pass.passthrough.push_back(word);
        pass.unknown_options.push_back(word);
      } else if (reading.kind == OptionKind::Value) {
        std::string value;
        if (reading.attached_value) {
          value = std::move(*reading.attached_value);
        } else if (i + 1 < words.size() && !looks_like_option(words[i + 1])) {
          value = words[++i];
        } else {
          return std::unexpected(report_parse_error(
              fmt::format("{}: 1 required {} missing", reading.option,
                          reading.option == "--model" ? "MODEL" : "TEXT")));
        }
        // A cluster such as -vm may carry flags before the value option.
        for (char c : reading.flags) apply_flag(pass.cli, std::string_view(&c, 1));
        apply_value(pass, reading.option, std::move(value));
      } else if (reading.kind == OptionKind::Help || reading.kind == OptionKind::Version) {
        pass.passthrough.push_back(word);
        pass.asks_help_or_version = true;
      } else if (reading.option.empty()) {
        for (char c : reading.flags) {
          if (c == 'h' || c == 'V') {
            pass.passthrough.push_back(c == 'h' ? "-h" : "-V");
            pass.asks_help_or_version = true;
          } else {
            apply_flag(pass.cli, std::string_view(&c, 1));
          }
        }
      } else {
        apply_flag(pass.cli, reading.flags);
      }
      seen_at_top = true;
      continue;
    }

    // A positional word.
    const bool may_be_subcommand =
        !options_ended && has_children(pass.level) && pass.positionals.empty() &&
        (pass.level != Level::Top || !seen_at_top);
    if (may_be_subcommand) {
      if (word == "help") {
        pass.help_command = true;
        pass.extra_args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
        return pass;
      }
      if (auto child = child_named(pass.level, word)) {
        pass.level = *child;
        pass.path.push_back(word);
        continue;
      }
    }
    if (extra_args_next) {
      pass.extra_args.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    if (!level.has_extra_args && pass.positionals.size() >= max_positionals(pass.level)) {
      return std::unexpected(report_parse_error(
          has_children(pass.level) ? fmt::format("unrecognized subcommand '{}'", word)
                                   : fmt::format("The following argument was not expected: {}", word)));
    }
    pass.positionals.push_back(word);
    seen_at_top = true;
  }
  return pass;
}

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
    default: return cmd::Start{};
  }
}

}  // namespace

std::expected<Cli, ParseExit> parse_command_line(int argc, const char* const* argv) {
  std::vector<std::string> words;
  words.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) {
    words.emplace_back(argv[i]);
    if (!utf8::is_valid(words.back())) {
      return std::unexpected(report_parse_error("Invalid UTF-8 was detected in one or more arguments"));
    }
  }

  auto pass = pre_pass(words);
  if (!pass) return std::unexpected(pass.error());

  Parser parser;
  if (pass->help_command) return std::unexpected(ParseExit{print_help_topic(parser, pass->level, pass->extra_args)});

  // CLI11 reads its arguments from a reversed vector.
  std::vector<std::string> cli11_words = pass->path;
  cli11_words.insert(cli11_words.end(), pass->passthrough.begin(), pass->passthrough.end());
  if (!pass->unknown_options.empty() && !pass->asks_help_or_version) {
    const auto& unknown = pass->unknown_options;
    return std::unexpected(report_parse_error(
        unknown.size() == 1 ? fmt::format("The following argument was not expected: {}", unknown.front())
                            : fmt::format("The following arguments were not expected: {}",
                                          fmt::join(unknown, " "))));
  }
  if (!pass->positionals.empty()) {
    cli11_words.emplace_back("--");
    cli11_words.insert(cli11_words.end(), pass->positionals.begin(), pass->positionals.end());
  }
  std::reverse(cli11_words.begin(), cli11_words.end());
  try {
    parser.app.parse(cli11_words);
  } catch (const CLI::ParseError& e) {
    std::fflush(stdout);
    const int code = parser.app.exit(e);
    return std::unexpected(ParseExit{code == 0 ? 0 : 2});
  }

  if (pass->level == Level::Profile) {
    // `zorv profile` alone: the help of profile, as an error.
    std::fflush(stdout);
    fmt::print(stderr, "{}", parser.help_of(Level::Profile));
    return std::unexpected(ParseExit{2});
  }

  Cli cli = std::move(pass->cli);
  if (pass->level == Level::Top) {
    cli.task = parser.bindings.task;
    cli.args = std::move(pass->extra_args);
  } else {
    cli.command = command_from(*pass, parser.bindings);
  }
  return cli;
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
                    false, cli.keyring};
}

}  // namespace zorv::cli
