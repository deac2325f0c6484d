#include "terminal/usage_report.h"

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

void print_detail_request(std::uint64_t number, std::string_view text) {
  fmt::print(stdout, "{}[detail][request #{}]{} {}\n", color_code(Color::Blue), number, color_code(Color::Reset),
             printable_on_stdout(text));
}

void print_detail_response(std::uint64_t number, std::string_view text) {
  fmt::print(stdout, "{}[detail][response #{}]{} {}\n", color_code(Color::Yellow), number, color_code(Color::Reset),
             printable_on_stdout(text));
}

}  // namespace zorv::terminal
