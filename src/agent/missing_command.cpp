#include "agent/missing_command.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tool.h"
#include "util/process.h"
#include "util/text.h"

namespace zorv::agent {

namespace {

constexpr std::chrono::seconds kCheckTimeLimit{10};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_assignment(std::string_view word) {
  const auto equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  return std::all_of(word.begin(), word.begin() + equals, [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

bool is_option(std::string_view word) { return word.starts_with('-'); }

bool is_program_word(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
  });
}

// Asks `sh` whether `program` can be run: `command -v` knows the shell's built-ins and functions
// as well as the search path. Only a check that ran and said no counts as missing.
bool program_missing(const std::string& program) {
  process::Command check;
  check.program = "sh";
  check.arguments = {"-c", R"(command -v "$1" >/dev/null 2>&1)", "sh", program};
  check.time_limit = kCheckTimeLimit;
  const auto exit = process::run_inheriting(check);
  return exit && !exit->timed_out && exit->signal == 0 && exit->code != 0;
}

}  // namespace

std::optional<std::string> shell_program_name(std::string_view command) {
  const std::vector<std::string_view> words = text::split_whitespace(command);
  std::size_t i = 0;
  while (i < words.size() && is_assignment(words[i])) ++i;
  if (i < words.size()) {
    const std::string_view prefix = words[i];
    if (prefix == "sudo" || prefix == "command" || prefix == "time") {
      for (++i; i < words.size() && is_option(words[i]);) ++i;
    } else if (prefix == "env") {
      for (++i; i < words.size() && (is_option(words[i]) || is_assignment(words[i]));) ++i;
    } else if (prefix == "nohup") {
      ++i;
    }
  }
  if (i >= words.size() || !is_program_word(words[i])) return std::nullopt;
  return std::string(words[i]);
}

std::optional<std::string> missing_shell_program(std::string_view tool_name, const nlohmann::json& arguments) {
  if (tool_name != "shell") return std::nullopt;
  const auto command = tools::string_argument(arguments, "command");
  if (!command) return std::nullopt;
  auto program = shell_program_name(*command);
  if (!program) return std::nullopt;
  // `command -v` knows the shell's built-ins and functions as well as the search path.
  return program_missing(*program) ? program : std::nullopt;
}

}  // namespace zorv::agent
