#pragma once

#include <cstdint>
#include <string_view>

namespace zorv::terminal {

// Prints the "=== Billing Summary ===" block with the current usage totals to standard output.
void print_usage_summary();

// Prints the "[detail][request #N]" line with the whole request text to standard output.
void print_detail_request(std::uint64_t number, std::string_view text);

// Prints the "[detail][response #N]" line with the whole reply text to standard output.
void print_detail_response(std::uint64_t number, std::string_view text);

}  // namespace zorv::terminal
