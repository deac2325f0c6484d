#include "providers/json_access.h"

#include <cstdint>

#include <fmt/format.h>

#include "util/json_depth.h"
#include "util/utf8.h"
#include "util/word_scan.h"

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
  if (json_depth::exceeds(text)) return json::object();
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return json::object();
  return parsed;
}

namespace {

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Whether any of the eight bytes of `word` must be escaped in a JSON string: a control
// character, a quote or a backslash.
bool needs_escape(std::uint64_t word) {
  using word_scan::kHighBits, word_scan::kOnes;
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighBits) != 0; };
  const bool control = ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
  return control || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}

// The text nlohmann's serializer writes for `text`. Its writer passes every byte through a
// UTF-8 decoder, which dominates the cost of request bodies that carry long tool results; here
// a valid text is copied in runs between the few bytes that need escaping. Invalid UTF-8 is
// left to the library and its replacement characters.
void write_string(std::string& out, std::string_view text) {
  if (!utf8::is_valid(text)) {
    out += dump_compact(json(std::string(text)));
    return;
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    i = word_scan::skip(text, i, [](std::uint64_t word) { return !needs_escape(word); });
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c); break;
    }
  }
  out.append(text, run);
  out += '"';
}

void append_value(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first_member = true;
      for (const auto& [key, member_value] : value.get_ref<const json::object_t&>()) {
        if (!first_member) out += ',';
        first_member = false;
        write_string(out, key);
        out += ':';
        append_value(out, member_value);
      }
      out += '}';
      break;
    }
    case json::value_t::array: {
      out += '[';
      bool first_element = true;
      for (const json& element : value.get_ref<const json::array_t&>()) {
        if (!first_element) out += ',';
        first_element = false;
        append_value(out, element);
      }
      out += ']';
      break;
    }
    case json::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
    default: out += dump_compact(value); break;
  }
}

}  // namespace

void append_string(std::string& out, std::string_view text) { write_string(out, text); }

std::string compact(const json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace zorv::providers::json_access
