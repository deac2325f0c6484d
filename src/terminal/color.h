#pragma once

#include <string_view>

namespace zorv::terminal {

// Indexes of the colour table used by `color_code`.
enum class Color {
  Reset = 0,     // after every coloured piece
  Cyan = 1,      // highlighted lines, labels of the usage summary
  Blue = 2,      // "[detail][request #N]" tags
  Yellow = 3,    // "[detail][response #N]" tags
  Grey = 4,      // "[thinking]" tags
  Magenta = 5,   // the usage summary heading
};

// The escape sequence of `color`, or "" when NO_COLOR is present (any value) or standard
// output is not a terminal.
std::string_view color_code(Color color);

// Writes `text` on its own line to standard output, highlighted in cyan when colour is on.
void print_accent_line(std::string_view text);

}  // namespace zorv::terminal
