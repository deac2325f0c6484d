#include "terminal/printable.h"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "terminal/terminal.h"
#include "util/utf8.h"

namespace zorv::terminal {

namespace {

// Characters a terminal draws as nothing, or that reorder what follows them, so that text can
// look different from what it is (a file name shown reversed, a word hidden between letters).
bool is_invisible_format(char32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) ||
         cp == 0xFEFF;
}

}  // namespace

std::string printable(std::string_view s, bool keep_line_feeds) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t cp = utf8::decode_next(s, pos);
    if (cp == '\n') {
      out += keep_line_feeds ? "\n" : "\u21B5";
    } else if (cp == '\r' && keep_line_feeds && pos < s.size() && s[pos] == '\n') {
      // The line feed right after it ends the line: nothing can be overwritten.
      out += '\r';
    } else if (cp == '\t') {
      out += ' ';
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      out += "\uFFFD";
    } else if (is_invisible_format(cp)) {
      fmt::format_to(std::back_inserter(out), "<U+{:04X}>", static_cast<std::uint32_t>(cp));
    } else {
      utf8::append(out, cp);
    }
  }
  return out;
}

std::string printable_on_stdout(std::string_view s) {
  return stdout_is_terminal() ? printable(s, true) : std::string(s);
}

std::string printable_on_stderr(std::string_view s) {
  return stderr_is_terminal() ? printable(s, true) : std::string(s);
}

}  // namespace zorv::terminal
