/*
 * Finds the nearest .env file at or above a directory, parses its text into ordered name/value
 * pairs, and copies the allowed ones into the process environment. load_into_environment drives
 * the rest: find_file from the current directory, parse on the file's bytes, then env_rules
 * filtering and env::set for names not yet set. Parser is a single-pass scanner over a
 * string_view. Its position and collected pairs are shared by every parse method, and each method
 * leaves the position just past what it consumed.
 */
#include "util/dotenv.h"

#include <algorithm>
#include <system_error>

#include "util/env.h"
#include "util/env_rules.h"
#include "util/text_file.h"

namespace zorv::dotenv {

namespace fs = std::filesystem;

std::optional<fs::path> find_file(const fs::path& start) {
  // A relative start such as "a/b" stops after "a", once the parent is empty. An absolute one
  // stops at the root, whose parent is itself.
  for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    const fs::path candidate = dir / ".env";
    if (text_file::is_regular_file(candidate)) return candidate;
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

namespace {

bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.'; }
// '\r' counts as blank, so CRLF line endings parse like LF ones.
bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads dotenv text one assignment at a time. Values may span lines inside quotes.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::vector<std::pair<std::string, std::string>> run() {
    while (pos_ < text_.size()) {
      skip_blanks();
      if (at_end()) break;
      if (peek() == '\n') { ++pos_; continue; }
      if (peek() == '#') { skip_to_line_end(); continue; }
      if (!parse_assignment()) break;
    }
    return std::move(pairs_);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_blanks() { while (!at_end() && is_blank_char(peek())) ++pos_; }
  void skip_to_line_end() { while (!at_end() && peek() != '\n') ++pos_; }

  bool parse_assignment() {
    // "export" is dropped only when a space or tab follows, so "export=1" and "exportFOO=1" are
    // read with that whole word as the key.
    if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() &&
        (text_[pos_ + 6] == ' ' || text_[pos_ + 6] == '\t')) {
      pos_ += 6;
      skip_blanks();
    }
    // A line starting with a digit, '=' or any other non-key character is malformed and ends
    // parsing.
    if (at_end() || !is_key_start(peek())) return false;
    const std::size_t key_start = pos_;
    while (!at_end() && is_key_char(peek())) ++pos_;
    std::string key(text_.substr(key_start, pos_ - key_start));
    skip_blanks();
    // Blanks are allowed around '='. Anything else after the key, such as a second word, makes the
    // line malformed.
    if (at_end() || peek() != '=') return false;
    ++pos_;
    skip_blanks();
    std::string value;
    if (!at_end() && peek() == '\'') {
      if (!parse_single_quoted(value)) return false;
    } else if (!at_end() && peek() == '"') {
      if (!parse_double_quoted(value)) return false;
    } else if (!parse_unquoted(value)) {
      return false;
    }
    // An unquoted value stops at the newline, so this call only consumes that newline. A quoted
    // one may be followed by text, as in 'a' b, which fails.
    if (!finish_line()) return false;
    assign(std::move(key), std::move(value));
    return true;
  }

  // After a quoted value only blanks or a comment may follow on the line.
  bool finish_line() {
    skip_blanks();
    if (at_end()) return true;
    if (peek() == '#') { skip_to_line_end(); return true; }
    if (peek() == '\n') { ++pos_; return true; }
    return false;
  }

  bool parse_single_quoted(std::string& value) {
    ++pos_;
    // Single-quoted text is literal, with no escapes or expansion, and may span lines. A missing
    // closing quote makes the line malformed.
    const std::size_t end = text_.find('\'', pos_);
    if (end == std::string_view::npos) return false;
    value.assign(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return true;
  }

  bool parse_double_quoted(std::string& value) {
    ++pos_;
    while (!at_end()) {
      const char c = peek();
      if (c == '"') { ++pos_; return true; }
      if (c == '\\') {
        // A backslash as the last character leaves the quote unterminated.
        if (pos_ + 1 >= text_.size()) return false;
        const char next = text_[pos_ + 1];
        switch (next) {
          case 'n': value += '\n'; break;
          case 'r': value += '\r'; break;
          case 't': value += '\t'; break;
          case '"': case '\\': case '$': case '\'': value += next; break;
          // An unknown escape keeps its backslash: \d stays as the two characters backslash and d.
          default: value += '\\'; value += next; break;
        }
        pos_ += 2;
        continue;
      }
      // Newlines pass through here unchanged, since only the closing quote ends the loop.
      if (!take_char_or_variable(value)) return false;
    }
    return false;  // unterminated quote
  }

  bool parse_unquoted(std::string& value) {
    // Leading blanks were skipped before this call and trailing ones are trimmed below, so "KEY=
    // v  " gives "v".
    while (!at_end() && peek() != '\n') {
      const char c = peek();
      // '#' starts a comment only at the start of the value or after a blank: "a#b" keeps it, "a
      // #b" gives "a".
      if (c == '#' && (value.empty() || is_blank_char(value.back()))) {
        skip_to_line_end();
        break;
      }
      // A backslash takes the next character literally. At the end of the text or before a
      // newline, the backslash itself is kept.
      if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] != '\n') {
        value += text_[pos_ + 1];
        pos_ += 2;
        continue;
      }
      if (!take_char_or_variable(value)) return false;
    }
    while (!value.empty() && is_blank_char(value.back())) value.pop_back();
    return true;
  }

  // Appends the character at the current position, or the value of the variable it starts;
  // false when that variable reference is malformed.
  bool take_char_or_variable(std::string& value) {
    if (peek() == '$') return substitute(value);
    value += peek();
    ++pos_;
    return true;
  }

  // Expands ${NAME} or $NAME at the current position; a lone "$" stays literal and an
  // unclosed "${" is malformed.
  bool substitute(std::string& value) {
    std::size_t p = pos_ + 1;
    std::string name;
    if (p < text_.size() && text_[p] == '{') {
      // Stopping at '\n' as well as '}' keeps an unclosed "${" from reaching into later lines.
      const std::size_t close = text_.find_first_of("}\n", p + 1);
      if (close == std::string_view::npos || text_[close] != '}') return false;
      name.assign(text_.substr(p + 1, close - p - 1));
      pos_ = close + 1;
    } else {
      const std::size_t start = p;
      while (p < text_.size() && is_key_char(text_[p])) ++p;
      // A '$' followed by no name character, as in "$ x", is kept as a literal '$'.
      if (p == start) {
        value += '$';
        ++pos_;
        return true;
      }
      name.assign(text_.substr(start, p - start));
      pos_ = p;
    }
    value += lookup(name);
    return true;
  }

  // The process environment wins over values assigned earlier in this file.
  std::string lookup(const std::string& name) const {
    if (auto from_env = env::get(name.c_str())) return *from_env;
    // Searching from the back finds the latest assignment: A=1, A=2, B=$A gives B=2.
    for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return {};
  }

  void assign(std::string key, std::string value) { pairs_.emplace_back(std::move(key), std::move(value)); }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> parse(std::string_view content) {
  return Parser(content).run();
}

LoadReport load_into_environment() {
  LoadReport report;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // With no current directory there is nothing to search from, so the report stays empty.
  if (ec) return report;
  const auto file = find_file(cwd);
  if (!file) return report;
  const auto content = text_file::read_bytes(*file);
  if (!content) return report;
  report.file = *file;
  for (const auto& [key, value] : parse(*content)) {
    if (!env_rules::dotenv_may_set(key)) {
      // The linear search keeps each ignored name once, in order of first appearance.
      if (std::find(report.ignored.begin(), report.ignored.end(), key) == report.ignored.end()) {
        report.ignored.push_back(key);
      }
      continue;
    }
    // Parsing finishes before anything is set, so A=1, A=2, B=$A gives B=2, yet A ends as 1: the
    // first line sets A and the second is skipped.
    if (!env::is_set(key.c_str())) env::set(key.c_str(), value);
  }
  return report;
}

}  // namespace zorv::dotenv
