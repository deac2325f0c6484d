#pragma once

#include <string_view>

// Output of the interactive setup screens. Their texts go to standard output; the prompts
// flush it before drawing on standard error, so both appear in the order they happened.
namespace zorv::setup {

// Writes `title` as a heading: an empty line, "=== <title> ===" and a line feed.
void print_heading(std::string_view title);

// Writes `text` exactly as given (callers include the line feeds).
void print_text(std::string_view text);

}  // namespace zorv::setup
