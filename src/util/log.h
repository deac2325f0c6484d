#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace zorv::log {

// Rewrites the text of one log message before it is written.
using MessageFilter = std::string (*)(std::string_view);

// How much the diagnostic log shows: 0 warnings and errors, 1 adds info, 2 debug, 3+ trace.
// `filter`, when set, rewrites the text of every message (not the time, level and module around
// it): messages quote URLs, headers and file names from outside.
struct LogSettings {
  int verbosity = 0;
  bool color = true;
  MessageFilter filter = nullptr;
};

// Installs the process-wide diagnostic log on standard output. Loggers made before and after
// share its sink and level.
void setup(const LogSettings& settings);

// The logger of one module (its name shows in every line it writes).
std::shared_ptr<spdlog::logger> get(const std::string& module);

}  // namespace zorv::log
