#include "terminal/printable.h"

#include "util/utf8.h"

namespace zorv::terminal {

std::string printable(std::string_view s, bool keep_line_feeds) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t cp = utf8::decode_next(s, pos);
    if (cp == '\n') {
      out += keep_line_feeds ? "\n" : "\u21B5";
    } else if (cp == '\t') {
      out += ' ';
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      out += "\uFFFD";
    } else {
      utf8::append(out, cp);
    }
  }
  return out;
}

}  // namespace zorv::terminal
