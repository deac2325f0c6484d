#pragma once

#include <string>

#include "util/error.h"

namespace zorv::cli {

// The report of a failed command: "Error: <message>", then the causes under "Caused by:".
std::string format_error_report(const Error& error);

}  // namespace zorv::cli
