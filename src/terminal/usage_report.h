#pragma once

#include <cstdint>
#include <string_view>

namespace zorv::terminal {

// Prints the "=== Billing Summary ===" block with the current usage totals to standard output.
void print_usage_summary();

// Makes the summary ready to be written by `write_usage_summary_from_handler`.
void prepare_usage_summary_for_handler();

// Writes the same summary without stdio, for an interrupt (Ctrl+C, SIGTERM) that ends the
// process; async-signal-safe. The caller sees to it that the summary appears once.
void write_usage_summary_from_handler();

// Prints the "[detail][request #N]" line with the whole request text to standard output.
void print_detail_request(std::uint64_t number, std::string_view text);

// Prints the "[detail][response #N]" line with the whole reply text to standard output.
void print_detail_response(std::uint64_t number, std::string_view text);

}  // namespace zorv::terminal
