#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv::terminal {

// Cells the code point `cp` takes on a terminal: 0 for combining marks and other zero-width
// characters, 2 for wide (CJK, most emoji) ones, else 1. A rough table, right for what the
// redraw arithmetic of the prompts meets.
std::size_t char_width(char32_t cp);

// Cells the UTF-8 text `s` takes on one line.
std::size_t text_width(std::string_view s);

// `s` cut to at most `max_width` cells, ending in "…" when something was cut.
std::string fit_width(std::string_view s, std::size_t max_width);

} // namespace zorv::terminal
