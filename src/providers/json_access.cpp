#include "providers/json_access.h"

namespace zorv::providers::json_access {

namespace {
const json& null_value() {
  static const json kNull;
  return kNull;
}
}  // namespace

const json& member(const json& value, std::string_view key) {
  if (!value.is_object()) return null_value();
  const auto it = value.find(key);
  return it == value.end() ? null_value() : *it;
}

const json& first(const json& value) {
  if (!value.is_array() || value.empty()) return null_value();
  return value.front();
}

std::optional<std::string> string_of(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::uint64_t> count_of(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

json parse_or_empty_object(std::string_view text) {
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return json::object();
  return parsed;
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace zorv::providers::json_access
