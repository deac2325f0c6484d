#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::utf8 {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid(std::string_view s);

// Decodes the code point starting at `pos` of valid UTF-8 `s`, advancing `pos` past it.
// Invalid bytes decode as U+FFFD and advance by one byte.
char32_t decode_next(std::string_view s, std::size_t& pos);

// Encodes one code point as UTF-8 and appends it to `out`.
void append(std::string& out, char32_t cp);

// The number of code points of `s`.
std::size_t length(std::string_view s);

// The longest prefix of `s` that has at most `max_bytes` bytes and ends on a character boundary.
std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string make_valid(std::string_view s);

}  // namespace zorv::utf8
