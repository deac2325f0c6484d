/*
 * Checks that json_access::compact gives, byte for byte, the same text as nlohmann::json's own
 * compact dump with invalid UTF-8 replaced. Each named case is a json value written both ways and
 * compared, so any difference in escaping, number formatting, key order or the handling of bad
 * bytes fails with that case's name.
 */
#include "providers/json_access.h"

#include <gtest/gtest.h>

#include <string>

namespace zorv::providers {
namespace {

using json = nlohmann::json;

// Indent -1 puts no whitespace between tokens, ensure_ascii false leaves non-ASCII characters as
// raw UTF-8, and error_handler_t::replace writes U+FFFD for invalid UTF-8 instead of throwing, so
// this is the reference text.
std::string library_dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Request bodies go through our compact writer; a byte of difference from the library's
// output would change what the services receive.
TEST(JsonAccess, CompactWritesWhatTheLibraryWrites) {
  // Builds the 32 bytes 0x00 to 0x1f, which JSON strings must escape, followed by 0x7f, which lies
  // just outside that range, so both sides of the escaping boundary are covered.
  const std::string every_control = [] {
    std::string s;
    for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
    return s + "\x7f";
  }();
  // The scalars cover the largest unsigned 64-bit value, negative zero and whole-number doubles
  // such as 3.0, whose formatting differs from integers; the keys case relies on the library's
  // objects being sorted by key, so "" comes first.
  const std::vector<std::pair<const char*, json>> cases = {
      {"scalars", json::array({nullptr, true, false, 0, -7, 18446744073709551615ull, 0.1, 1e300, -0.0, 3.0})},
      {"empty containers", json{{"a", json::array()}, {"b", json::object()}, {"c", ""}}},
      {"escapes", json{{"text", "quote \" backslash \\ slash / tab\tline\nreturn\r"}}},
      {"every control character", json(every_control)},
      {"unicode passes through", json{{"k\u00e9y", "caf\u00e9 \u4e2d\u6587 \U0001F600 \u2028"}}},
      {"keys that need escaping, in order", json{{"b\"", 1}, {"a\n", 2}, {"", 3}}},
      {"invalid UTF-8 is replaced", json::array({std::string("ab\xff" "cd"), std::string("\xc0\x80"),
                                                  std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80"),
                                                  std::string("tail \xe2\x82")})},
      {"a request body", json{{"model", "m"},
                              {"messages", json::array({json{{"role", "tool"}, {"content", std::string(70000, 'a') + "\"\n"},
                                                             {"tool_call_id", "call_1"}}})},
                              {"stream", false}}},
  };
  // Streaming the case name into the failure message shows which case differs.
  for (const auto& [name, value] : cases) EXPECT_EQ(json_access::compact(value), library_dump(value)) << name;
}

}  // namespace
}  // namespace zorv::providers
