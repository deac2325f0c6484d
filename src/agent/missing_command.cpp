#include "agent/missing_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tool.h"
#include "util/child_start.h"
#include "util/env.h"
#include "util/text.h"

namespace zorv::agent {

namespace {

using namespace std::string_view_literals;

// What the shell knows without a file: dash's built-in commands, the special and regular
// built-ins POSIX asks of every sh, and the reserved words.
constexpr std::array kShellBuiltins = {
    // Special built-ins.
    "."sv, ":"sv, "break"sv, "continue"sv, "eval"sv, "exec"sv, "exit"sv, "export"sv, "readonly"sv, "return"sv,
    "set"sv, "shift"sv, "times"sv, "trap"sv, "unset"sv,
    // Regular built-ins.
    "["sv, "alias"sv, "bg"sv, "cd"sv, "chdir"sv, "command"sv, "echo"sv, "false"sv, "fc"sv, "fg"sv, "getopts"sv,
    "hash"sv, "jobs"sv, "kill"sv, "local"sv, "newgrp"sv, "printf"sv, "pwd"sv, "read"sv, "test"sv, "true"sv,
    "type"sv, "ulimit"sv, "umask"sv, "unalias"sv, "wait"sv,
    // Reserved words.
    "!"sv, "{"sv, "}"sv, "case"sv, "do"sv, "done"sv, "elif"sv, "else"sv, "esac"sv, "fi"sv, "for"sv, "if"sv, "in"sv,
    "then"sv, "until"sv, "while"sv,
};

// The search path dash uses when PATH is not set.
constexpr std::string_view kDefaultSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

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

// Whether `sh` would find `program`, looked up here rather than by starting anything: the call
// is not approved yet, and a project may have put a program of any name, `sh` included, first
// on the search path. A path (a name with "/") only has to exist: the shell then tries to run
// it and reports why it cannot.
bool program_exists(const std::string& program) {
  if (std::find(kShellBuiltins.begin(), kShellBuiltins.end(), program) != kShellBuiltins.end()) return true;
  if (program.find('/') != std::string::npos) {
    struct stat info {};
    return ::stat(program.c_str(), &info) == 0;
  }
  const std::string search_path = env::get("PATH").value_or(std::string(kDefaultSearchPath));
  return process::find_on_search_path(program, search_path).has_value();
}

}  // namespace

std::optional<std::string> shell_program_name(std::string_view command) {
  const std::vector<std::string_view> words = text::split_whitespace(command);
  std::size_t i = 0;
  while (i < words.size() && is_assignment(words[i])) {
    // A quote or a command substitution in the value may run on over the next words, so where
    // the program starts is not known.
    if (words[i].find_first_of("'\"`") != std::string_view::npos || words[i].find("$(") != std::string_view::npos) {
      return std::nullopt;
    }
    ++i;
  }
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
  if (i >= words.size() || !is_program_word(words[i]) || words[i].starts_with('-')) return std::nullopt;
  return std::string(words[i]);
}

std::optional<std::string> missing_shell_program(std::string_view tool_name, const nlohmann::json& arguments) {
  if (tool_name != "shell") return std::nullopt;
  const auto command = tools::string_argument(arguments, "command");
  if (!command) return std::nullopt;
  auto program = shell_program_name(*command);
  if (!program || program_exists(*program)) return std::nullopt;
  return program;
}

}  // namespace zorv::agent
