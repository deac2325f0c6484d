#include "util/log.h"

#include <mutex>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

namespace zorv::log {

namespace {

spdlog::level::level_enum level_for(int verbosity) {
  if (verbosity <= 0) return spdlog::level::warn;
  if (verbosity == 1) return spdlog::level::info;
  if (verbosity == 2) return spdlog::level::debug;
  return spdlog::level::trace;
}

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

spdlog::sink_ptr& shared_sink() {
  static spdlog::sink_ptr sink;
  return sink;
}

spdlog::level::level_enum& current_level() {
  static spdlog::level::level_enum level = spdlog::level::warn;
  return level;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& module) {
  if (!shared_sink()) {
    // Before set-up (unit tests, early failures) the log still goes to standard output.
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::never);
    shared_sink() = sink;
  }
  auto logger = std::make_shared<spdlog::logger>(module, shared_sink());
  logger->set_level(current_level());
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace

void setup(const LogSettings& settings) {
  std::lock_guard lock(registry_mutex());
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(
      settings.color ? spdlog::color_mode::always : spdlog::color_mode::never);
  shared_sink() = sink;
  current_level() = level_for(settings.verbosity);
  spdlog::drop_all();
  spdlog::set_default_logger(make_logger("zorv"));
}

std::shared_ptr<spdlog::logger> get(const std::string& module) {
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(module)) return existing;
  return make_logger(module);
}

}  // namespace zorv::log
