/*
 * Builds the report text for a failed command: a single cause is indented alone, while several
 * causes are numbered from 0, as in "    0: first".
 */
#include "cli/error_report.h"

#include <fmt/format.h>

namespace zorv::cli {

std::string format_error_report(const Error& error) {
  std::string out = fmt::format("Error: {}\n", error.message);
  if (error.causes.empty()) return out;
  out += "\nCaused by:\n";
  if (error.causes.size() == 1) {
    out += fmt::format("    {}\n", error.causes.front());
    return out;
  }
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    out += fmt::format("    {}: {}\n", i, error.causes[i]);
  }
  return out;
}

}  // namespace zorv::cli
