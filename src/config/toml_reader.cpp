// Reads profile files with toml++ and checks every key's type strictly: toml++'s value<T>()
// converts (an integer 1 reads as true), which would let wrong files pass.

#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "config/toml_format.h"
#include "config/toml_library.h"
#include "util/overloaded.h"

namespace zorv::config {

namespace {

// The largest count a setting takes; a larger one is a typing slip, not a wish.
constexpr std::int64_t kMaxCount = 100;

// Builds the failure for a key that is present but has the wrong TOML type, for example "invalid
// type for key `x`: expected a string".
std::unexpected<Error> wrong_type(std::string_view key, std::string_view expected) {
  return fail(fmt::format("invalid type for key `{}`: expected {}", key, expected));
}

// `Text` is std::string or std::optional<std::string>; a missing key leaves `out` unchanged.
template <class Text>
Status read_string(const toml::table& table, std::string_view key, Text& out) {
  // table.get looks only at direct children of `table`. The is_string check below comes before
  // value_exact, so the dereference always finds a value.
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  if (!node->is_string()) return wrong_type(key, "a string");
  out = *node->value_exact<std::string>();
  return {};
}

// `Flag` is bool or std::optional<bool>; a missing key leaves `out` unchanged.
template <class Flag>
Status read_bool(const toml::table& table, std::string_view key, Flag& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  // An integer 1 or a string "true" fails here instead of being converted.
  if (!node->is_boolean()) return wrong_type(key, "a boolean");
  out = *node->value_exact<bool>();
  return {};
}

Status read_count(const toml::table& table, std::string_view key, std::optional<std::int64_t>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  if (!node->is_integer()) return wrong_type(key, "an integer");
  const std::int64_t value = *node->value_exact<std::int64_t>();
  // The range check follows the type check: -1 and 101 fail, while 0 and 100 pass.
  if (value < 0 || value > kMaxCount) {
    return fail(fmt::format("invalid value for key `{}`: expected an integer from 0 to {}", key, kMaxCount));
  }
  out = value;
  return {};
}

Status read_string_array(const toml::table& table, std::string_view key, std::vector<std::string>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const toml::array* array = node->as_array();
  if (array == nullptr) return wrong_type(key, "an array of strings");
  // `out` is cleared only once the node is known to be an array, so a key of the wrong type
  // returns with the old list untouched. On any failure the callers discard the whole record.
  out.clear();
  for (const toml::node& item : *array) {
    if (!item.is_string()) return wrong_type(key, "an array of strings");
    out.push_back(*item.value_exact<std::string>());
  }
  return {};
}

// Prints a toml++ date, time or date-time with toml++'s stream operator, keeping the text so the
// emitter can write it back unquoted.
template <class T>
std::string as_toml_text(const T& value) {
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

// Converts any node recursively. A date is tested before a time and a time before a date-time.
// Whatever is left is treated as a table, and a node that is not one yields an empty table.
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
  // Each child goes through to_value, so nested tables, arrays and date-times are kept in full,
  // not just the keys that were recognised.
  for (const auto& [name, child] : *source) out.emplace(std::string(name.str()), to_value(child));
  return {};
}

Status read_profile_keys(const toml::table& table, ProfileConfigFile& profile) {
  using P = ProfileConfigFile;
  // Dispatches on each key's member-pointer type to the matching reader; the first key that fails
  // stops the walk, and its error is returned.
  for (const ProfileKey& key : profile_keys()) {
    const Status read = std::visit(
        Overloaded{
            [&](std::string P::*text) { return read_string(table, key.name, profile.*text); },
            [&](std::vector<std::string> P::*list) { return read_string_array(table, key.name, profile.*list); },
            [&](std::optional<std::string> P::*text) { return read_string(table, key.name, profile.*text); },
            [&](bool P::*flag) { return read_bool(table, key.name, profile.*flag); },
            [&](std::optional<std::int64_t> P::*number) { return read_count(table, key.name, profile.*number); },
            [&](std::optional<bool> P::*flag) { return read_bool(table, key.name, profile.*flag); },
            [&](TomlTable P::*tree) { return read_table(table, key.name, profile.*tree); },
        },
        key.field);
    if (!read) return read;
  }
  return {};
}

Result<toml::table> parse_table(std::string_view text) {
  try {
    // toml::parse reports bad syntax by throwing; the handler turns that into an error carrying
    // the line, column and description where the problem starts.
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
  // Starts from a default-constructed record, so keys absent from the text keep the record's
  // defaults.
  ProfileConfigFile profile;
  if (auto status = read_profile_keys(*table, profile); !status) return std::unexpected(status.error());
  return profile;
}

Result<CombinedConfigFile> parse_combined_file(std::string_view text) {
  auto table = parse_table(text);
  if (!table) return std::unexpected(table.error());
  CombinedConfigFile file;
  // All three reads run before the loop checks any of them, because the initializer list evaluates
  // every call first; the first failure in list order is the one reported.
  for (auto status : {read_string(*table, "default_profile", file.default_profile),
                      read_string(*table, "active_profile", file.active_profile),
                      read_profile_keys(*table, file.profile)}) {
    if (!status) return std::unexpected(status.error());
  }
  return file;
}

}  // namespace zorv::config
