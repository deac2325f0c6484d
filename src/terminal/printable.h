#pragma once

#include <string>
#include <string_view>

namespace zorv::terminal {

// `s` made safe to draw on a terminal: texts from a model, a file or a web page must not move the
// cursor or change the terminal, so control characters become one visible cell each (a tab one
// space) and invalid bytes U+FFFD. A line feed is kept when `keep_line_feeds` is set (for text
// drawn once and never redrawn), else it becomes a visible return mark.
std::string printable(std::string_view s, bool keep_line_feeds);

}  // namespace zorv::terminal
