#pragma once

// Tolerant access to JSON received from services, for the provider sources only: a missing
// member or a value of the wrong type reads as JSON null instead of throwing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorv::providers::json_access {

using nlohmann::json;

// The member `key` of `value`, or null when `value` is no object or lacks it.
const json& member(const json& value, std::string_view key);

// The first element of `value`, or null when it is no array or is empty.
const json& first(const json& value);

// The string held by `value`, or nothing when it holds another type.
std::optional<std::string> string_of(const json& value);

// The count held by `value` when it is a non-negative integer; nothing otherwise.
std::optional<std::uint64_t> count_of(const json& value);

// `text` parsed as JSON, or an empty object when it is not valid JSON.
json parse_or_empty_object(std::string_view text);

// Appends `text` as a JSON string to `out`; invalid UTF-8 is replaced.
void append_string(std::string& out, std::string_view text);

// `value` as compact JSON text with keys in ascending order; invalid UTF-8 is replaced.
std::string compact(const json& value);

}  // namespace zorv::providers::json_access
