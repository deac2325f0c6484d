#pragma once

// How the approval question draws a call: the text comes from the model (or a page it read), so
// it is made safe for the terminal, long runs of blanks are counted instead of drawn, and the
// start of a tall text is repeated where the user answers.

#include <optional>
#include <string>
#include <string_view>

namespace zorv::agent {

// `text` with every run of at least `kBlankRunChars` spaces or tabs written as its count
// ("⟨120 spaces⟩") and every run of at least `kBlankLineRun` blank lines as one line
// ("⟨40 blank lines⟩"); shorter runs, such as indentation, stay as they are.
std::string count_blank_runs(std::string_view text);

inline constexpr std::size_t kBlankRunChars = 40;
inline constexpr std::size_t kBlankLineRun = 3;

// The lines between "[zorv] AI wants to execute:" and "Allow?" for a call of `tool_name` shown as
// `text`: "  {tool}: {text}", then "  ({reason})" when given, an empty line, and for a text of
// several lines or a very long one, "  {tool}: {its first line}  (line N of M, C characters)"
// right above the prompt. Everything is safe to draw on a terminal.
std::string question_lines(std::string_view tool_name, std::string_view text, std::optional<std::string_view> reason);

}  // namespace zorv::agent
