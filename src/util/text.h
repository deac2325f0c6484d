#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::text {

// True for the characters that count as white space when trimming: ASCII white space
// and the Unicode white space characters, given as one code point.
bool is_unicode_space(char32_t cp);

// `s` without leading and trailing white space (ASCII and Unicode).
std::string_view trim(std::string_view s);
// `s` without leading white space.
std::string_view trim_start(std::string_view s);
// `s` without trailing white space.
std::string_view trim_end(std::string_view s);
// True when `s` is empty after trimming.
bool is_blank(std::string_view s);

// `s` with ASCII letters lower-cased; other bytes unchanged.
std::string to_lower_ascii(std::string_view s);

// Splits `s` at line feeds; a trailing "\r" is removed from each line and a final line
// feed does not start an extra empty line.
std::vector<std::string_view> split_lines(std::string_view s);

// Joins `parts` with `separator` between them.
std::string join(std::span<const std::string> parts, std::string_view separator);
std::string join(std::span<const std::string_view> parts, std::string_view separator);

// The maximal runs of non-white-space characters of `s`, white space as in `trim`.
std::vector<std::string_view> split_whitespace(std::string_view s);

// `number` in decimal with a comma between groups of three digits: "1,234,567".
std::string group_thousands(std::uint64_t number);

}  // namespace zorv::text
