// Writes profile files in our fixed layout. toml++'s writer cannot: it puts tables inline or
// in its own order and keeps short arrays of any length on one line.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "config/toml_format.h"
#include "util/overloaded.h"
#include "util/utf8.h"

namespace zorv::config {

namespace {

// A key made only of ASCII letters, digits, '_' and '-' may be written bare. An empty key, or one
// holding any other byte (a dot, a space, any byte of a multi-byte UTF-8 character), must be
// quoted, so `a.b` is written as "a.b" and never read back as a dotted path.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast to unsigned char keeps bytes 0x80 and above out of this branch; they are
        // negative when char is signed, so without it multi-byte UTF-8 text would be escaped byte
        // by byte.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string key_text(std::string_view key) { return is_bare_key(key) ? std::string(key) : quoted(key); }

// NaN and the infinities use TOML's special literals, with a sign only for negative infinity.
std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // fmt's shortest round-trip form: 3.0 prints as "3", which the check below turns into "3.0",
  // while 1e20 prints with an exponent and needs no suffix.
  std::string text = fmt::format("{}", value);
  // TOML reads a number without a fraction or exponent as an integer.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// Declared ahead because inline_array and inline_table recurse back into it.
std::string inline_value(const TomlValue& value);

// Nested arrays and tables stay on the same line, for example [1, "a", [2, 3]]; an empty array
// gives [].
std::string inline_array(const TomlArray& array) {
  std::string out = "[";
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += ", ";
    out += inline_value(array[i]);
  }
  return out + "]";
}

// An empty table prints as {} with no inner spaces, any other as { a = 1, "b c" = 2 } in the
// table's iteration order.
std::string inline_table(const TomlTable& table) {
  if (table.empty()) return "{}";
  std::string out = "{ ";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) out += ", ";
    first = false;
    out += key_text(key) + " = " + inline_value(value);
  }
  return out + " }";
}

std::string inline_value(const TomlValue& value) {
  // One overload per alternative of the variant; a date or time is written as its stored text,
  // unquoted.
  struct Visitor {
    std::string operator()(const std::string& s) const { return quoted(s); }
    std::string operator()(std::int64_t i) const { return fmt::format("{}", i); }
    std::string operator()(double d) const { return float_text(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const TomlDateTime& d) const { return d.text; }
    std::string operator()(const TomlArray& a) const { return inline_array(a); }
    std::string operator()(const TomlTable& t) const { return inline_table(t); }
  };
  return std::visit(Visitor{}, value.data);
}

// One `key = value` line; an array of two or more items gets one item per line.
void append_key_value(std::string& out, std::string_view key, const TomlValue& value) {
  out += key_text(key) + " = ";
  // Any non-array, and any array of zero or one item, takes the single-line form below. ["a", "b"]
  // instead opens with `[`, gives each item its own line indented four spaces with a trailing
  // comma, which TOML accepts, and closes with `]`.
  if (const auto* array = std::get_if<TomlArray>(&value.data); array && array->size() >= 2) {
    out += "[\n";
    for (const auto& item : *array) out += "    " + inline_value(item) + ",\n";
    out += "]\n";
    return;
  }
  out += inline_value(value) + "\n";
}

// A table as a section: its plain values under its header, then each sub-table as a section of
// its own (TOML allows no plain value after a sub-table's header).
void append_section(std::string& out, const std::string& header, const TomlTable& table) {
  // The blank line keeps each section apart from the lines before it.
  out += "\n[" + header + "]\n";
  // First pass: every value that is not a table, including arrays whose items are inline tables,
  // goes directly under this header.
  for (const auto& [key, value] : table) {
    if (!std::holds_alternative<TomlTable>(value.data)) append_key_value(out, key, value);
  }
  // Second pass: each sub-table, recursively, becomes its own section; under header `x`, a value a
  // = { b = 1 } becomes a section [x.a] holding b = 1. An empty sub-table still gets its header.
  for (const auto& [key, value] : table) {
    if (const auto* sub = std::get_if<TomlTable>(&value.data)) append_section(out, header + "." + key_text(key), *sub);
  }
}

// The servers as one section each (`[mcp_servers.NAME]`), without a header of their own and
// nothing at all when there are none, so files without servers stay as they were.
void append_server_sections(std::string& out, std::string_view key, const TomlTable& servers) {
  // No servers means no output at all, not even an empty section header.
  if (servers.empty()) return;
  const bool all_tables = std::ranges::all_of(
      servers, [](const auto& entry) { return std::holds_alternative<TomlTable>(entry.second.data); });
  // If any entry is not a table, the whole map is written as a single section under `key`, so its
  // plain values stay under a header.
  if (!all_tables) {
    append_section(out, std::string(key), servers);
    return;
  }
  // Otherwise each server becomes its own section, with its name escaped; a server named `my
  // server` gets the header [<key>."my server"].
  for (const auto& [name, value] : servers) {
    append_section(out, std::string(key) + "." + key_text(name), std::get<TomlTable>(value.data));
  }
}

// Declared ahead because it and is_valid_table recurse into each other.
bool is_valid_text(const TomlValue& value);

// Keys are checked as well as values, since both end up in the file.
bool is_valid_table(const TomlTable& table) {
  for (const auto& [key, value] : table) {
    if (!utf8::is_valid(key) || !is_valid_text(value)) return false;
  }
  return true;
}

// Only strings carry text to check; arrays and tables are walked recursively, and numbers,
// booleans and date-times always pass.
bool is_valid_text(const TomlValue& value) {
  if (const auto* s = std::get_if<std::string>(&value.data)) return utf8::is_valid(*s);
  if (const auto* a = std::get_if<TomlArray>(&value.data)) {
    for (const auto& item : *a) {
      if (!is_valid_text(item)) return false;
    }
  }
  if (const auto* t = std::get_if<TomlTable>(&value.data)) return is_valid_table(*t);
  return true;
}

// Wraps a list as a TomlValue array, so lists go through the same validation and emission as any
// other array.
TomlValue string_array(const std::vector<std::string>& items) {
  TomlArray array;
  for (const auto& item : items) array.push_back(TomlValue{item});
  return TomlValue{std::move(array)};
}

// TOML files are UTF-8; writing other bytes would make a file no later read accepts.
Status check_text(const ProfileConfigFile& profile, std::initializer_list<std::string_view> extra) {
  using P = ProfileConfigFile;
  // `extra` covers texts kept outside the profile record, such as the global pointer names passed
  // by serialize_combined_file.
  bool ok = std::ranges::all_of(extra, [](std::string_view s) { return utf8::is_valid(s); });
  // Each key is checked according to its member-pointer type. Once ok is false, the && skips every
  // later visit. An unset optional string is checked as "", which passes.
  for (const ProfileKey& key : profile_keys()) {
    ok = ok && std::visit(Overloaded{
                              [&](std::string P::*text) { return utf8::is_valid(profile.*text); },
                              [&](std::vector<std::string> P::*list) { return is_valid_text(string_array(profile.*list)); },
                              [&](std::optional<std::string> P::*text) { return utf8::is_valid((profile.*text).value_or("")); },
                              [](bool P::*) { return true; },
                              [](std::optional<std::int64_t> P::*) { return true; },
                              [](std::optional<bool> P::*) { return true; },
                              [&](TomlTable P::*table) { return is_valid_table(profile.*table); },
                          },
                          key.field);
  }
  // The message names no key and quotes no value.
  if (!ok) return fail("a setting is not valid UTF-8 text");
  return {};
}

void append_profile(std::string& out, const ProfileConfigFile& profile) {
  using P = ProfileConfigFile;
  // Keys go out in profile_keys() order. An unset optional writes no line at all. Strings, lists
  // and plain bools are always written, even when empty or false. A table other than the servers
  // always gets its header, even when empty.
  for (const ProfileKey& key : profile_keys()) {
    std::visit(Overloaded{
                   [&](std::string P::*text) { append_key_value(out, key.name, TomlValue{profile.*text}); },
                   [&](std::vector<std::string> P::*list) { append_key_value(out, key.name, string_array(profile.*list)); },
                   [&](std::optional<std::string> P::*text) {
                     if (profile.*text) append_key_value(out, key.name, TomlValue{*(profile.*text)});
                   },
                   [&](bool P::*flag) { append_key_value(out, key.name, TomlValue{profile.*flag}); },
                   [&](std::optional<std::int64_t> P::*number) {
                     if (profile.*number) append_key_value(out, key.name, TomlValue{*(profile.*number)});
                   },
                   [&](std::optional<bool> P::*flag) {
                     if (profile.*flag) append_key_value(out, key.name, TomlValue{*(profile.*flag)});
                   },
                   [&](TomlTable P::*table) {
                     // The servers table is recognised by member pointer, not by its key name.
                     if (table == &P::mcp_servers) {
                       append_server_sections(out, key.name, profile.*table);
                     } else {
                       append_section(out, std::string(key.name), profile.*table);
                     }
                   },
               },
               key.field);
  }
}

}  // namespace

Result<std::string> serialize_profile_file(const ProfileConfigFile& profile) {
  // Validation runs first, so invalid input yields no text at all.
  if (auto ok = check_text(profile, {}); !ok) return std::unexpected(ok.error());
  std::string out;
  append_profile(out, profile);
  return out;
}

Result<std::string> serialize_combined_file(const CombinedConfigFile& file) {
  // An unset active profile is checked as the empty string, which adds nothing to the check.
  const std::string_view active = file.active_profile ? std::string_view(*file.active_profile) : "";
  if (auto ok = check_text(file.profile, {file.default_profile, active}); !ok) return std::unexpected(ok.error());
  std::string out;
  // The global pointers must come before anything append_profile writes: TOML puts every line
  // after a section header into that section.
  append_key_value(out, "default_profile", TomlValue{file.default_profile});
  if (file.active_profile) append_key_value(out, "active_profile", TomlValue{*file.active_profile});
  append_profile(out, file.profile);
  return out;
}

}  // namespace zorv::config
