/*
 * Prints the usage totals as a billing summary, and the per-request detail lines, on standard
 * output. The summary has two paths: print_usage_summary goes through fmt for normal use, while
 * write_usage_summary_from_handler uses only write(2) for a signal handler. That second path
 * relies on prepare_usage_summary_for_handler having run earlier, so that the colour codes are
 * already fetched.
 */
#include "terminal/usage_report.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "terminal/color.h"
#include "terminal/printable.h"
#include "util/usage.h"

namespace zorv::terminal {

void print_usage_summary() {
  const auto totals = usage::usage_snapshot();
  const auto label = color_code(Color::Cyan);
  const auto reset = color_code(Color::Reset);
  fmt::print(stdout, "\n{}=== Billing Summary ==={}\n", color_code(Color::Magenta), reset);
  fmt::print(stdout, "{}API calls:{} {}\n", label, reset, totals.api_calls);
  fmt::print(stdout, "{}Input tokens:{} {}\n", label, reset, totals.input_tokens);
  fmt::print(stdout, "{}Output tokens:{} {}\n", label, reset, totals.output_tokens);
}

namespace {

// Decided before any signal: `color_code` initialises a static on first use.
std::string_view g_magenta;
std::string_view g_cyan;
std::string_view g_reset;

// Loops because write may take only part of the text; an error or a zero-byte write drops the
// rest.
void write_raw(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Fills the digits from right to left into a stack buffer, with no stdio or allocation: 407 stores
// '7', '0', '4' backward and writes from the last one stored. The do-while still writes "0" for
// zero, and 24 bytes hold the 20 digits of the largest 64-bit value.
void write_number(std::uint64_t value) {
  char digits[24];
  std::size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  write_raw(std::string_view(digits + at, sizeof digits - at));
}

// The cyan label, then a space, the value and a newline: one line per total.
void write_labelled(std::string_view label, std::uint64_t value) {
  write_raw(g_cyan);
  write_raw(label);
  write_raw(g_reset);
  write_raw(" ");
  write_number(value);
  write_raw("\n");
}


}  // namespace

void prepare_usage_summary_for_handler() {
  g_magenta = color_code(Color::Magenta);
  g_cyan = color_code(Color::Cyan);
  g_reset = color_code(Color::Reset);
}

// Only atomics and write(2).
void write_usage_summary_from_handler() {
  const auto totals = usage::usage_snapshot();
  write_raw("\n");
  write_raw(g_magenta);
  write_raw("=== Billing Summary ===");
  write_raw(g_reset);
  write_raw("\n");
  write_labelled("API calls:", totals.api_calls);
  write_labelled("Input tokens:", totals.input_tokens);
  write_labelled("Output tokens:", totals.output_tokens);
}


void print_detail_request(std::uint64_t number, std::string_view text) {
  fmt::print(stdout, "{}[detail][request #{}]{} {}\n", color_code(Color::Blue), number, color_code(Color::Reset),
             printable_on_stdout(text));
}

void print_detail_response(std::uint64_t number, std::string_view text) {
  fmt::print(stdout, "{}[detail][response #{}]{} {}\n", color_code(Color::Yellow), number, color_code(Color::Reset),
             printable_on_stdout(text));
}

}  // namespace zorv::terminal
