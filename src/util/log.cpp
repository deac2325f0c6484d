/*
 * Hands out one spdlog logger per module name, all built on a single sink and level kept in
 * function-local statics. `setup` replaces that sink (wrapped in `FilteringSink` when a filter is
 * given), sets the level, drops every registered logger and installs a new default, while `get`
 * returns the registered logger or builds one. Both take the same mutex, so setup and creation
 * never interleave.
 */
#include "util/log.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

namespace zorv::log {

namespace {

// Below 1 gives warn, 3 and above trace: verbosity -1 maps to warn, 7 to trace.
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

// Callers hold the registry mutex, and the name is known free (checked by `get`, emptied by
// `setup`), since spdlog refuses to register a name twice.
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

// Hands each message to `inner` with its text rewritten by `filter`; the layout of the line and
// the level colours stay those of `inner`.
class FilteringSink final : public spdlog::sinks::sink {
 public:
  FilteringSink(spdlog::sink_ptr inner, MessageFilter filter) : inner_(std::move(inner)), filter_(filter) {}

  void log(const spdlog::details::log_msg& msg) override {
    // The rewritten text lives in `text` until `inner_` returns, since the copied message's
    // payload only points at it.
    const std::string text = filter_(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg filtered = msg;
    filtered.payload = spdlog::string_view_t(text.data(), text.size());
    inner_->log(filtered);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  spdlog::sink_ptr inner_;
  MessageFilter filter_;
};

}  // namespace

void setup(const LogSettings& settings) {
  std::lock_guard lock(registry_mutex());
  spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(
      settings.color ? spdlog::color_mode::always : spdlog::color_mode::never);
  if (settings.filter) sink = std::make_shared<FilteringSink>(std::move(sink), settings.filter);
  shared_sink() = sink;
  current_level() = level_for(settings.verbosity);
  // Without the drop, `get` would keep returning loggers bound to the old sink and level.
  spdlog::drop_all();
  spdlog::set_default_logger(make_logger("zorv"));
}

std::shared_ptr<spdlog::logger> get(const std::string& module) {
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(module)) return existing;
  return make_logger(module);
}

}  // namespace zorv::log
