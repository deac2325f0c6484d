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

#include "cli/extra_args.h"
#include "cli/global_options.h"
#include "terminal/printable.h"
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
  // Whether literal extra arguments follow the first positional.
  bool has_extra_args;
  // How many positionals the level accepts (the first alone where extra arguments follow) and
  // how many it requires.
  std::size_t positionals;
  std::size_t required;
};

constexpr std::array<LevelInfo, 14> kLevels = {{
    {Level::Top, Level::Top, "", "", "", true, 1, 0},
    {Level::Start, Level::Top, "start", "First-time setup wizard", "", false, 0, 0},
    {Level::Config, Level::Top, "config", "Configure AI model provider and other settings", "", false, 0, 0},
    {Level::Profile, Level::Top, "profile", "Manage profiles", "", false, 0, 0},
    {Level::Run, Level::Top, "run", "Run a task directly", "--subtask", true, 1, 1},
    {Level::Create, Level::Top, "create", "Create a new task file", "", false, 1, 1},
    {Level::Plan, Level::Top, "plan", "Plan and preview a task execution", "--subtask", true, 1, 1},
    {Level::ProfileList, Level::Profile, "list", "List all profiles", "", false, 0, 0},
    {Level::ProfileShow, Level::Profile, "show", "Show profile details", "", false, 1, 0},
    {Level::ProfileCreate, Level::Profile, "create", "Create a new profile", "--copy-from", false, 1, 1},
    {Level::ProfileDelete, Level::Profile, "delete", "Delete a profile", "", false, 1, 1},
    {Level::ProfileRename, Level::Profile, "rename", "Rename a profile", "", false, 2, 2},
    {Level::ProfileSwitch, Level::Profile, "switch", "Set active profile", "", false, 1, 1},
    {Level::ProfileDefault, Level::Profile, "default", "Set default profile", "", false, 1, 1},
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

enum class OptionKind { Flags, Value, Help, Version, Unknown };

// What one word starting with "-" means at a level.
struct WordReading {
  OptionKind kind = OptionKind::Unknown;
  // The global flags it sets, in order (a cluster such as -vy sets several, -vm one before -m).
  std::vector<const GlobalOption*> flags;
  // The help and version letters of a cluster, as "-h" and "-V" words for CLI11.
  std::vector<std::string> help_words;
  // For a value option: the global option, or the name of a level's own option (--subtask).
  const GlobalOption* global_value = nullptr;
  std::string level_value;
  std::optional<std::string> attached_value;
};

bool is_flag(const GlobalOption* option) { return option != nullptr && option->kind != GlobalKind::Value; }

// A long option: "--name", or "--name=value" for value options.
WordReading read_long_option(std::string_view word, Level level) {
  WordReading reading;
  const auto eq = word.find('=');
  const std::string_view name = word.substr(0, eq);
  const std::optional<std::string> attached =
      eq == std::string_view::npos ? std::nullopt : std::optional<std::string>(word.substr(eq + 1));
  if (const GlobalOption* option = find_global_option(name)) {
    if (is_flag(option)) {
      if (attached) return reading;  // "--yes=1"
      reading.kind = OptionKind::Flags;
      reading.flags.push_back(option);
    } else {
      reading.kind = OptionKind::Value;
      reading.global_value = option;
    }
  } else if (!info(level).value_option.empty() && name == info(level).value_option) {
    reading.kind = OptionKind::Value;
    reading.level_value = std::string(name);
  } else if (!attached && (name == "--help" || (name == "--version" && level == Level::Top))) {
    reading.kind = name == "--help" ? OptionKind::Help : OptionKind::Version;
  }
  if (reading.kind == OptionKind::Value) reading.attached_value = attached;
  return reading;
}

// A cluster of short options: flags, then possibly a value option with its value attached
// ("-mgpt", "-m=gpt") or in the next word.
WordReading read_short_cluster(std::string_view word, Level level) {
  WordReading reading;
  reading.kind = OptionKind::Flags;
  for (std::size_t i = 1; i < word.size(); ++i) {
    const char c = word[i];
    const GlobalOption* option = find_short_option(c);
    if (option != nullptr && option->kind == GlobalKind::Value) {
      reading.kind = OptionKind::Value;
      reading.global_value = option;
      std::string_view rest = word.substr(i + 1);
      if (rest.starts_with('=')) rest.remove_prefix(1);
      if (!rest.empty() || word.substr(i + 1).starts_with('=')) reading.attached_value = std::string(rest);
      return reading;
    }
    if (option != nullptr) {
      reading.flags.push_back(option);
    } else if (c == 'h' || (c == 'V' && level == Level::Top)) {
      reading.help_words.push_back(std::string{'-', c});
    } else {
      return WordReading{};
    }
  }
  return reading;
}

WordReading read_option_word(std::string_view word, Level level) {
  return word.starts_with("--") ? read_long_option(word, level) : read_short_cluster(word, level);
}

bool looks_like_option(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// Parser errors are printed like CLI11's own: the message, then the usage hint. They quote the
// words given, which may be file names someone else chose.
ParseExit report_parse_error(std::string_view message) {
  std::fflush(stdout);
  fmt::print(stderr, "{}\nRun with --help for more information.\n", terminal::printable_on_stderr(message));
  return ParseExit{2};
}

struct PrePass {
  Level level = Level::Top;
  std::vector<std::string> path;         // subcommand names, outermost first
  std::vector<std::string> positionals;
  std::vector<std::string> passthrough;  // words CLI11 judges: help, version, unknown options
  std::vector<std::string> extra_args;
  std::optional<std::string> subtask;
  std::optional<std::string> copy_from;
  bool help_command = false;
  std::vector<std::string> unknown_options;
  bool asks_help_or_version = false;
  Cli cli;
};

// Walks the words once, left to right, filling a PrePass. Each read_* step consumes the word
// at `i_` (and a value after it) and says whether the walk goes on.
class PrePassReader {
 public:
  explicit PrePassReader(std::span<const std::string> words) : words_(words) {}

  std::expected<PrePass, ParseExit> run() {
    for (i_ = 0; i_ < words_.size(); ++i_) {
      auto step = read_word();
      if (!step) return std::unexpected(step.error());
      if (*step == Step::Stop) break;
    }
    return std::move(pass_);
  }

 private:
  enum class Step { Next, Stop };

  const std::string& word() const { return words_[i_]; }

  // Whether the level's literal extra arguments begin with the current word.
  bool extra_args_next() const { return info(pass_.level).has_extra_args && !pass_.positionals.empty(); }

  Step take_rest_as_extra_args(std::size_t from) {
    pass_.extra_args.assign(words_.begin() + static_cast<std::ptrdiff_t>(from), words_.end());
    return Step::Stop;
  }

  std::expected<Step, ParseExit> read_word() {
    if (!options_ended_ && word() == "--") {
      options_ended_ = true;
      return Step::Next;
    }
    if (!options_ended_ && looks_like_option(word())) return read_option();
    return read_positional();
  }

  std::expected<Step, ParseExit> read_option() {
    WordReading reading = read_option_word(word(), pass_.level);
    seen_at_top_ = true;
    switch (reading.kind) {
      case OptionKind::Unknown:
        if (extra_args_next()) return take_rest_as_extra_args(i_);
        pass_.passthrough.push_back(word());
        pass_.unknown_options.push_back(word());
        return Step::Next;
      case OptionKind::Value: return read_value_option(std::move(reading));
      case OptionKind::Help:
      case OptionKind::Version:
        pass_.passthrough.push_back(word());
        pass_.asks_help_or_version = true;
        return Step::Next;
      case OptionKind::Flags: break;
    }
    for (const GlobalOption* flag : reading.flags) apply_global_option(pass_.cli, *flag);
    for (auto& help_word : reading.help_words) pass_.passthrough.push_back(std::move(help_word));
    if (!reading.help_words.empty()) pass_.asks_help_or_version = true;
    return Step::Next;
  }

  std::expected<Step, ParseExit> read_value_option(WordReading reading) {
    std::string value;
    if (reading.attached_value) {
      value = std::move(*reading.attached_value);
    } else if (i_ + 1 < words_.size() && !looks_like_option(words_[i_ + 1])) {
      value = words_[++i_];
    } else {
      const bool global = reading.global_value != nullptr;
      return std::unexpected(report_parse_error(
          fmt::format("{}: 1 required {} missing", global ? reading.global_value->long_name : reading.level_value,
                      global ? reading.global_value->missing_type : "TEXT")));
    }
    // A cluster such as -vm may carry flags before the value option.
    for (const GlobalOption* flag : reading.flags) apply_global_option(pass_.cli, *flag);
    if (reading.global_value != nullptr) {
      apply_global_option(pass_.cli, *reading.global_value, std::move(value));
    } else {
      (reading.level_value == "--subtask" ? pass_.subtask : pass_.copy_from) = std::move(value);
    }
    return Step::Next;
  }

  std::expected<Step, ParseExit> read_positional() {
    const bool may_be_subcommand = !options_ended_ && has_children(pass_.level) && pass_.positionals.empty() &&
                                   (pass_.level != Level::Top || !seen_at_top_);
    if (may_be_subcommand && word() == "help") {
      pass_.help_command = true;
      return take_rest_as_extra_args(i_ + 1);
    }
    if (may_be_subcommand) {
      if (auto child = child_named(pass_.level, word())) {
        pass_.level = *child;
        pass_.path.push_back(word());
        return Step::Next;
      }
    }
    if (extra_args_next()) return take_rest_as_extra_args(i_);
    if (!info(pass_.level).has_extra_args && pass_.positionals.size() >= info(pass_.level).positionals) {
      return std::unexpected(report_parse_error(
          has_children(pass_.level) ? fmt::format("unrecognized subcommand '{}'", word())
                                    : fmt::format("The following argument was not expected: {}", word())));
    }
    pass_.positionals.push_back(word());
    seen_at_top_ = true;
    return Step::Next;
  }

  std::span<const std::string> words_;
  std::size_t i_ = 0;
  bool options_ended_ = false;
  bool seen_at_top_ = false;
  PrePass pass_;
};

std::expected<PrePass, ParseExit> pre_pass(std::span<const std::string> words) { return PrePassReader(words).run(); }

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
// `zorv profile` alone. Everything else the pre-pass has read completely, and building the
// CLI11 declaration (two hundred options) would only cost start-up time.
bool needs_cli11(const PrePass& pass) {
  return !pass.passthrough.empty() || pass.level == Level::Profile ||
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
  if (pass.level == Level::Profile) {
    // `zorv profile` alone: the help of profile, as an error.
    std::fflush(stdout);
    fmt::print(stderr, "{}", parser.help_of(Level::Profile));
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
