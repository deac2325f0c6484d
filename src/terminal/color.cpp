/*
 * Turns Color values into terminal escape sequences by indexing a table in enum order. When colour
 * is off it returns empty strings, so callers can always wrap text in a code and Reset.
 */
#include "terminal/color.h"

#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "terminal/terminal.h"
#include "util/env.h"

namespace zorv::terminal {

namespace {

constexpr std::array<std::string_view, 6> kColorTable = {
    "\x1b[0m", "\x1b[36m", "\x1b[34m", "\x1b[33m", "\x1b[90m", "\x1b[35m",
};

bool color_enabled() {
  // Decided once: neither the environment nor standard output changes during a run.
  static const bool enabled = !env::is_set("NO_COLOR") && stdout_is_terminal();
  return enabled;
}

}  // namespace

std::string_view color_code(Color color) {
  if (!color_enabled()) return {};
  // The enum's values are the table's indexes, so both must keep the same order.
  return kColorTable[static_cast<std::size_t>(color)];
}

void print_accent_line(std::string_view text) {
  fmt::print(stdout, "{}{}{}\n", color_code(Color::Cyan), text, color_code(Color::Reset));
}

}  // namespace zorv::terminal
