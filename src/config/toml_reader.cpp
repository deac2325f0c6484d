// Reads profile files with toml++ and checks every key's type strictly: toml++'s value<T>()
// converts (an integer 1 reads as true), which would let wrong files pass.

#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "config/toml_format.h"
#include "util/overloaded.h"
#include "util/utf8.h"

namespace zorv::config {

namespace {

std::unexpected<Error> wrong_type(std::string_view key, std::string_view expected) {
  return fail(fmt::format("invalid type for key `{}`: expected {}", key, expected));
}

// `Text` is std::string or std::optional<std::string>; a missing key leaves `out` unchanged.
template <class Text>
Status read_string(const toml::table& table, std::string_view key, Text& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  if (!node->is_string()) return wrong_type(key, "a string");
  out = *node->value_exact<std::string>();
  return {};
}

Status read_bool(const toml::table& table, std::string_view key, bool& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  if (!node->is_boolean()) return wrong_type(key, "a boolean");
  out = *node->value_exact<bool>();
  return {};
}

Status read_string_array(const toml::table& table, std::string_view key, std::vector<std::string>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const toml::array* array = node->as_array();
  if (array == nullptr) return wrong_type(key, "an array of strings");
  out.clear();
  for (const toml::node& item : *array) {
    if (!item.is_string()) return wrong_type(key, "an array of strings");
    out.push_back(*item.value_exact<std::string>());
  }
  return {};
}

template <class T>
std::string as_toml_text(const T& value) {
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

TomlValue to_value(const toml::node& node) {
  if (node.is_string()) return {*node.value_exact<std::string>()};
  if (node.is_integer()) return {*node.value_exact<std::int64_t>()};
  if (node.is_floating_point()) return {*node.value_exact<double>()};
  if (node.is_boolean()) return {*node.value_exact<bool>()};
  if (const auto* date = node.as_date()) return {TomlDateTime{as_toml_text(*date)}};
  if (const auto* time = node.as_time()) return {TomlDateTime{as_toml_text(*time)}};
  if (const auto* date_time = node.as_date_time()) return {TomlDateTime{as_toml_text(*date_time)}};
  if (const auto* array = node.as_array()) {
    TomlArray items;
    for (const toml::node& item : *array) items.push_back(to_value(item));
    return {std::move(items)};
  }
  TomlTable table;
  if (const auto* source = node.as_table()) {
    for (const auto& [key, child] : *source) table.emplace(std::string(key.str()), to_value(child));
  }
  return {std::move(table)};
}

Status read_table(const toml::table& table, std::string_view key, TomlTable& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const toml::table* source = node->as_table();
  if (source == nullptr) return wrong_type(key, "a table");
  for (const auto& [name, child] : *source) out.emplace(std::string(name.str()), to_value(child));
  return {};
}

Status read_profile_keys(const toml::table& table, ProfileConfigFile& profile) {
  using P = ProfileConfigFile;
  for (const ProfileKey& key : profile_keys()) {
    const Status read = std::visit(
        Overloaded{
            [&](std::string P::*text) { return read_string(table, key.name, profile.*text); },
            [&](std::vector<std::string> P::*list) { return read_string_array(table, key.name, profile.*list); },
            [&](std::optional<std::string> P::*text) { return read_string(table, key.name, profile.*text); },
            [&](bool P::*flag) { return read_bool(table, key.name, profile.*flag); },
            [&](TomlTable P::*tree) { return read_table(table, key.name, profile.*tree); },
        },
        key.field);
    if (!read) return read;
  }
  return {};
}

// The code points that toml++ 3.3 cannot class as whitespace or not: its generated table
// reaches an unreachable point for them.
bool unclassifiable(char32_t c) {
  if (c <= 0xA0 || c >= 0xFEFF || c == 0x3000) return false;
  const auto child = (c - 0xA0) / 0x3FA;
  if (((1ULL << child) & 0x7FFFFFFFFFFFF75EULL) != 0) return false;
  return child != 5 && child != 7;
}

// Where `text` has a non-ASCII character outside its strings and comments, which no TOML
// document may have. toml++ 3.3 classifies some of those characters (U+00A1 to U+0499 among
// them) with undefined behaviour when it scans a bare key or a bare value, quotes included, so
// they are refused before it reads them. A quote opens a string only where a key or a value may
// start; valid documents pass unchanged.
struct Stray {
  std::size_t line, column;
  std::string_view why;
};
constexpr std::string_view kOutsideStrings = "a character other than ASCII may stand only in a string or a comment";

std::optional<Stray> stray_non_ascii(std::string_view text) {
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  In in = In::Code;
  std::size_t line = 1, column = 0;
  bool in_value = false;    // after '=' rather than in a key
  std::string open;         // the arrays and inline tables around a value
  char last = '\n';         // the last character of code that is not a space
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark
  const auto at = [&](std::size_t i, std::string_view s) { return text.substr(i, s.size()) == s; };
  const auto is_lead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  const auto string_may_start = [&] {
    if (in_value) return last == '=' || last == '[' || last == ',' || (last == '\n' && !open.empty());
    return last == '\n' || last == '.' || last == '[' || last == '{' || last == ',';
  };
  // Skips the rest of a closing delimiter of three, and the quotes that may end the content.
  const auto close_multi = [&](std::size_t& i, char quote) {
    i += 2, column += 2;
    while (i + 1 < text.size() && text[i + 1] == quote) ++i, ++column;
    in = In::Code;
    last = quote;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_lead(c)) ++column;
    if (c == '\n') {
      ++line;
      column = 0;
      if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Code;
      if (in == In::Code) {
        if (open.empty()) in_value = false;
        last = '\n';
      }
      continue;
    }
    switch (in) {
      case In::Code:
        if (static_cast<unsigned char>(c) >= 0x80) return Stray{line, column, kOutsideStrings};
        if (c == ' ' || c == '\t') break;
        if (c == '#') {
          in = In::Comment;
          break;
        }
        if ((c == '"' || c == '\'') && string_may_start()) {
          const std::string_view three = c == '"' ? R"(""")" : "'''";
          const bool multi = at(i, three);
          in = c == '"' ? (multi ? In::MultiBasic : In::Basic) : (multi ? In::MultiLiteral : In::Literal);
          if (multi) i += 2, column += 2;
          break;
        }
        if (!in_value && c == '=') {
          in_value = true;
        } else if (in_value && (c == '[' || c == '{') && string_may_start()) {
          open += c;
          in_value = c == '[';
        } else if (!open.empty() && c == (open.back() == '[' ? ']' : '}')) {
          open.pop_back();
          in_value = true;
        } else if (!open.empty() && c == ',') {
          in_value = open.back() == '[';
        }
        last = c;
        break;
      case In::Basic:
        if (c == '\\' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
          return Stray{line, column + 1, "no escape starts with a character other than ASCII"};
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          if (is_lead(text[++i])) ++column;
        } else if (c == '"') {
          in = In::Code;
          last = c;
        }
        break;
      case In::MultiBasic:
        if (c == '\\') {
          // A backslash at the end of a line trims the white space that follows; toml++ asks of
          // the first other character whether it is white space.
          std::size_t j = i + 1;
          while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r')) ++j;
          if (j < text.size() && text[j] == '\n') {
            std::size_t lines = 0, line_start = j + 1;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) {
              if (text[j] == '\n') ++lines, line_start = j + 1;
              ++j;
            }
            std::size_t next = j;
            if (j < text.size() && unclassifiable(utf8::decode_next(text, next))) {
              return Stray{line + lines, j - line_start + 1,
                           "a line that a backslash continues may not start with this character"};
            }
          }
        }
        if (c == '\\' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
          return Stray{line, column + 1, "no escape starts with a character other than ASCII"};
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          if (is_lead(text[++i])) ++column;
        } else if (at(i, R"(""")")) {
          close_multi(i, '"');
        }
        break;
      case In::Literal:
        if (c == '\'') {
          in = In::Code;
          last = c;
        }
        break;
      case In::MultiLiteral:
        if (at(i, "'''")) close_multi(i, '\'');
        break;
      case In::Comment:
        break;
    }
  }
  return std::nullopt;
}

Result<toml::table> parse_table(std::string_view text) {
  if (const auto stray = stray_non_ascii(text)) {
    return fail(fmt::format("TOML parse error at line {}, column {}: {}", stray->line, stray->column, stray->why));
  }
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    return fail(fmt::format("TOML parse error at line {}, column {}: {}", begin.line, begin.column,
                            error.description()));
  }
}

}  // namespace

Result<ProfileConfigFile> parse_profile_file(std::string_view text) {
  auto table = parse_table(text);
  if (!table) return std::unexpected(table.error());
  ProfileConfigFile profile;
  if (auto status = read_profile_keys(*table, profile); !status) return std::unexpected(status.error());
  return profile;
}

Result<CombinedConfigFile> parse_combined_file(std::string_view text) {
  auto table = parse_table(text);
  if (!table) return std::unexpected(table.error());
  CombinedConfigFile file;
  for (auto status : {read_string(*table, "default_profile", file.default_profile),
                      read_string(*table, "active_profile", file.active_profile),
                      read_profile_keys(*table, file.profile)}) {
    if (!status) return std::unexpected(status.error());
  }
  return file;
}

}  // namespace zorv::config
