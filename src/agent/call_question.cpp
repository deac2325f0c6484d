#include "agent/call_question.h"

#include <vector>

#include <fmt/format.h>

#include "terminal/printable.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::agent {

namespace {

// Beyond this many characters a one-line text gets its start repeated above the prompt too.
constexpr std::size_t kLongTextChars = 200;
// How much of the first line that repetition shows.
constexpr std::size_t kFirstLineChars = 100;

// Blank within a line: spaces, tabs and the Unicode spaces, but no line or page breaks.
bool is_blank_char(char32_t cp) {
  switch (cp) {
    case '\n': case '\r': case 0x0B: case 0x0C: case 0x85: case 0x2028: case 0x2029: return false;
    default: return text::is_unicode_space(cp);
  }
}

bool is_blank_line(std::string_view line) {
  for (std::size_t pos = 0; pos < line.size();) {
    if (!is_blank_char(utf8::decode_next(line, pos))) return false;
  }
  return true;
}

// Every piece of `text` between line feeds, the last one too (even when empty).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

void append_counted_blanks(std::string& out, std::string_view line) {
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t run_start = pos;
    std::size_t count = 0;
    bool spaces = true;
    bool tabs = true;
    while (pos < line.size()) {
      std::size_t next = pos;
      const char32_t cp = utf8::decode_next(line, next);
      if (!is_blank_char(cp)) break;
      ++count;
      spaces = spaces && cp == ' ';
      tabs = tabs && cp == '\t';
      pos = next;
    }
    if (count >= kBlankRunChars) {
      out += fmt::format("\u27E8{} {}\u27E9", count, spaces ? "spaces" : tabs ? "tabs" : "blank characters");
    } else {
      out.append(line.substr(run_start, pos - run_start));
    }
    if (pos < line.size()) {
      // One character that is not blank.
      const std::size_t start = pos;
      utf8::decode_next(line, pos);
      out.append(line.substr(start, pos - start));
    }
  }
}

// The first `max_chars` characters of `s`, with "…" when something was left out.
std::string shortened(std::string_view s, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < s.size() && chars < max_chars; ++chars) utf8::decode_next(s, pos);
  if (pos >= s.size()) return std::string(s);
  return std::string(s.substr(0, pos)) + "\u2026";
}

// The lines of `text`; a line feed at its very end does not start another.
std::vector<std::string_view> counted_lines(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

// "  {tool}: {first line that is not blank}  (line N of M, C characters)".
std::string first_line_summary(std::string_view shown_name, std::string_view text) {
  const std::vector<std::string_view> lines = counted_lines(text);
  std::size_t first = 0;
  while (first + 1 < lines.size() && is_blank_line(lines[first])) ++first;
  std::string counted;
  append_counted_blanks(counted, lines[first]);
  return fmt::format("  {}: {}  (line {} of {}, {} characters)", shown_name,
                     shortened(terminal::printable(counted, false), kFirstLineChars), text::group_thousands(first + 1),
                     text::group_thousands(lines.size()), text::group_thousands(utf8::length(text)));
}

}  // namespace

std::string count_blank_runs(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  std::string out;
  for (std::size_t index = 0; index < lines.size();) {
    if (index > 0) out += '\n';
    std::size_t blank_end = index;
    while (blank_end < lines.size() && is_blank_line(lines[blank_end])) ++blank_end;
    if (blank_end - index >= kBlankLineRun) {
      out += fmt::format("\u27E8{} blank lines\u27E9", blank_end - index);
      index = blank_end;
      continue;
    }
    append_counted_blanks(out, lines[index]);
    ++index;
  }
  return out;
}

std::string question_lines(std::string_view tool_name, std::string_view text, std::optional<std::string_view> reason) {
  const std::string name = terminal::printable(tool_name, false);
  const std::string shown = count_blank_runs(text);
  std::string lines = fmt::format("  {}: {}\n", name, terminal::printable(shown, true));
  if (reason) lines += fmt::format("  ({})\n", terminal::printable(*reason, false));
  lines += '\n';
  // A tall or long text pushes its start out of sight; its first line comes back where the user answers.
  if (counted_lines(shown).size() > 1 || utf8::length(shown) > kLongTextChars) {
    lines += first_line_summary(name, text) + '\n';
  }
  return lines;
}

}  // namespace zorv::agent
