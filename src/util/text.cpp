/*
 * Trims, splits, joins and formats text, with white space meaning the code points that
 * is_unicode_space accepts after UTF-8 decoding. The private helpers space_at and space_before
 * measure one space character forward from a position or backward from an end; trim_start,
 * trim_end and split_whitespace loop over them, and is_blank and trim reuse the trims. An
 * ill-formed byte decodes as U+FFFD, which is never space, so it stops a trim.
 */
#include "util/text.h"

#include "util/utf8.h"

namespace zorv::text {

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The contiguous block U+2000 to U+200A is tested as a range instead of listed case by case.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Byte length of the white-space character that starts at `pos`, or 0.
std::size_t space_at(std::string_view s, std::size_t pos) {
  std::size_t next = pos;
  const char32_t cp = utf8::decode_next(s, next);
  return is_unicode_space(cp) ? next - pos : 0;
}

// Byte length of the white-space character that ends at `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  // Needs end > 0, which trim_end checks. Backs up over at most three continuation bytes to a lead
  // byte, decodes forward and accepts only if decoding ends exactly at `end`; for U+3000 (E3 80
  // 80) with end 3, start goes to 0 and next is 3, giving 3.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t next = start;
  const char32_t cp = utf8::decode_next(s, next);
  return (next == end && is_unicode_space(cp)) ? end - start : 0;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t len = space_at(s, pos);
    if (len == 0) break;
    pos += len;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t len = space_before(s, end);
    if (len == 0) break;
    end -= len;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Checking only the start suffices: if nothing remains after the leading spaces, the whole string
// is space.
bool is_blank(std::string_view s) { return trim_start(s).empty(); }

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// For "a\r\nb\n" this gives "a" and "b"; "\n" gives one empty line and an empty input no lines.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    // The next start is taken before `end` is replaced, so a last line without a line feed still
    // ends the loop.
    const std::size_t next = end == std::string_view::npos ? s.size() : end + 1;
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

namespace {
// Shared by both join overloads; an empty span gives an empty string, and a single part has no
// separator.
template <class Part>
std::string join_parts(std::span<const Part> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}
}  // namespace

std::string join(std::span<const std::string> parts, std::string_view separator) {
  return join_parts(parts, separator);
}

std::string join(std::span<const std::string_view> parts, std::string_view separator) {
  return join_parts(parts, separator);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size()) {
      const std::size_t len = space_at(s, pos);
      if (len == 0) break;
      pos += len;
    }
    const std::size_t start = pos;
    while (pos < s.size() && space_at(s, pos) == 0) {
      // Steps a whole character at a time so a word never ends inside a multi-byte sequence.
      utf8::decode_next(s, pos);
    }
    // Trailing white space leaves pos equal to start, so no empty word is added.
    if (pos > start) words.push_back(s.substr(start, pos - start));
  }
  return words;
}

std::string group_thousands(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit with a multiple of three digits after it: for 1234567 (7
    // digits) at i = 1 and i = 4, giving "1,234,567"; 0 gives "0".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace zorv::text
