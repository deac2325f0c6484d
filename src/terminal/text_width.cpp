/*
 * Estimates how many terminal cells text takes, one code point at a time, and cuts text to a width
 * with a trailing ellipsis; fit_width measures with text_width and char_width.
 */
#include "terminal/text_width.h"

#include "util/utf8.h"

namespace zorv::terminal {

std::size_t char_width(char32_t cp) {
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
      (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0x200B && cp <= 0x200F) ||
      (cp >= 0xFE00 && cp <= 0xFE0F)) {
    return 0;
  }
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
      (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

std::size_t text_width(std::string_view s) {
  std::size_t width = 0;
  // decode_next moves pos past each code point, so the loop ends at the end of the string.
  for (std::size_t pos = 0; pos < s.size();)
    width += char_width(utf8::decode_next(s, pos));
  return width;
}

std::string fit_width(std::string_view s, std::size_t max_width) {
  // Text that fits is returned whole, with no ellipsis.
  if (text_width(s) <= max_width) return std::string(s);
  std::string out;
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const std::size_t w = char_width(utf8::decode_next(s, pos));
    // One cell stays free for the ellipsis: "abcdefg" cut to 5 keeps "abcd" (4 cells) and adds "…"
    // for 5 in all.
    if (width + w + 1 > max_width) break;
    width += w;
    out.append(s.substr(start, pos - start));
  }
  return out + "\u2026";
}

} // namespace zorv::terminal
