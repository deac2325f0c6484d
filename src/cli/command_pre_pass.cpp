#include "cli/command_pre_pass.h"

#include <fmt/format.h>

#include "cli/global_options.h"

namespace zorv::cli {

using grammar::child_named;
using grammar::has_children;
using grammar::info;
using grammar::Level;
using grammar::report_parse_error;

namespace {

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

}  // namespace

std::expected<PrePass, ParseExit> pre_pass(std::span<const std::string> words) { return PrePassReader(words).run(); }

}  // namespace zorv::cli
