#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace zorv::log {

// How much the diagnostic log shows: 0 warnings and errors, 1 adds info, 2 debug, 3+ trace.
struct LogSettings {
  int verbosity = 0;
  bool color = true;
};

// Installs the process-wide diagnostic log on standard output. Loggers made before and after
// share its sink and level.
void setup(const LogSettings& settings);

// The logger of one module (its name shows in every line it writes).
std::shared_ptr<spdlog::logger> get(const std::string& module);

}  // namespace zorv::log
