#pragma once

#include <cstdint>
#include <string_view>

namespace zorv::terminal {

// Prints the "=== Billing Summary ===" block with the current usage totals to standard output.
void print_usage_summary();

// Has the same summary written, without stdio, when an interrupt (Ctrl+C, SIGTERM) ends the
// process; `print_usage_summary` on the normal ending must then go through
// `interrupt::take_exit_report` so that the summary appears once.
void arm_usage_summary_on_interrupt();

// Prints the "[detail][request #N]" line with the whole request text to standard output.
void print_detail_request(std::uint64_t number, std::string_view text);

// Prints the "[detail][response #N]" line with the whole reply text to standard output.
void print_detail_response(std::uint64_t number, std::string_view text);

}  // namespace zorv::terminal
