/*
 * Writes setup text to standard output with fwrite; headings are formatted with fmt, then printed.
 */
#include "setup/screen.h"

#include <cstdio>

#include <fmt/format.h>

namespace zorv::setup {

void print_heading(std::string_view title) { print_text(fmt::format("\n=== {} ===\n", title)); }

void print_text(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace zorv::setup
