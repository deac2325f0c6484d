/*
 * Validates, decodes, encodes, counts, truncates and repairs UTF-8. sequence_length is the single
 * well-formedness check behind is_valid, decode_next and make_valid: it picks the length from the
 * lead byte and narrows the range of the second byte for the leads E0, ED, F0 and F4. is_valid
 * hands ASCII runs to word_scan::skip and calls sequence_length only at bytes that skip stops on.
 */
#include "util/utf8.h"

#include <cstdint>

#include "util/word_scan.h"

namespace zorv::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at `pos`, or 0 when the bytes there are ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // Only the second byte gets the narrowed bounds; E0 9F BF would decode to U+07FF, which fits two
  // bytes, and is rejected since 9F < A0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;       // overlong
    if (b0 == 0xED) hi = 0x9F;       // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;       // overlong
    if (b0 == 0xF4) hi = 0x8F;       // past U+10FFFF
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence.
    return 0;
  }
  // A sequence cut short by the end counts as ill-formed, and no byte past the end is read.
  if (pos + len > s.size()) return 0;
  if (byte(pos + 1) < lo || byte(pos + 1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

bool is_valid(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    // Runs of ASCII, the bulk of most texts, are checked eight bytes at a time.
    pos = word_scan::skip(s, pos, [](std::uint64_t word) { return (word & word_scan::kHighBits) == 0; });
    if (pos == s.size()) break;
    const std::size_t len = sequence_length(s, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

char32_t decode_next(std::string_view s, std::size_t& pos) {
  const std::size_t len = sequence_length(s, pos);
  if (len == 0) {
    ++pos;
    return kReplacement;
  }
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
  char32_t cp = 0;
  switch (len) {
    case 1: cp = b(0); break;
    // For C3 A9: (0x03 << 6) | 0x29 = 0xE9, "é".
    case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    default: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
  }
  // A valid code point advances pos by its byte length; an ill-formed byte advances it by one
  // above.
  pos += len;
  return cp;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For U+20AC: 0xE0 | 0x2 = E2, 0x80 | 0x02 = 82, 0x80 | 0x2C = AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t length(std::string_view s) {
  std::size_t count = 0;
  // Each ill-formed byte counts as one code point, since decode_next steps over it alone.
  for (std::size_t pos = 0; pos < s.size(); ++count) decode_next(s, pos);
  return count;
}

std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  // Step back over continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string make_valid(std::string_view s) {
  // Valid input is copied as is, skipping the slower rebuild below.
  if (is_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t len = sequence_length(s, pos);
    if (len == 0) {
      // Each bad byte becomes one three-byte U+FFFD, so the output may be longer than the input.
      append(out, kReplacement);
      ++pos;
    } else {
      out.append(s.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

}  // namespace zorv::utf8
