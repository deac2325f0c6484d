#pragma once

#include <string>
#include <string_view>

namespace zorv::terminal {

// `s` made safe to draw on a terminal: texts from a model, a file or a web page must not move the
// cursor or change the terminal, so control characters become one visible cell each (a tab one
// space) and invalid bytes U+FFFD. Characters that draw nothing or reorder the text around them
// (zero-width spaces and joiners, direction marks, embeddings, overrides and isolates, the byte
// order mark: U+200B-U+200F, U+202A-U+202E, U+2060-U+2069, U+FEFF) are written as their code
// point, for example "<U+202E>". A line feed is kept when `keep_line_feeds` is set (for text
// drawn once and never redrawn), together with a carriage return just before it; else it becomes
// a visible return mark.
std::string printable(std::string_view s, bool keep_line_feeds);

// `s` as it may be written to standard output: `printable` with line feeds kept when standard
// output is a terminal, unchanged otherwise, so that pipes and files receive the bytes as they are.
std::string printable_on_stdout(std::string_view s);

// The same for standard error.
std::string printable_on_stderr(std::string_view s);

}  // namespace zorv::terminal
