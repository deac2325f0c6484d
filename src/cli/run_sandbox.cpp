// The sandbox of one run: its mode from --sandbox or the profile, zorv's own folders kept out of
// reach, and one warning when the kernel cannot give it (every command is then refused).

#include <cstdio>

#include <fmt/format.h>

#include "cli/run_flow.h"
#include "util/sandbox.h"
#include "util/user_dirs.h"

namespace zorv::cli {

Result<RunSandbox> start_run_sandbox(const config::EffectiveConfig& config, const RunOptions& options) {
  const std::string mode_text = options.sandbox ? *options.sandbox : config.sandbox.value_or("off");
  const auto mode = sandbox::parse_mode(mode_text);
  if (!mode) {
    const std::string_view origin = options.sandbox ? "--sandbox" : "the profile's `sandbox`";
    return fail(fmt::format("Invalid sandbox mode '{}' in {}: expected off, read-only or workspace-write", mode_text,
                            origin));
  }
  sandbox::Settings settings;
  settings.mode = *mode;
  settings.network = config.sandbox_network.value_or(false);
  if (settings.on()) {
    for (auto base : {user_dirs::config_home(), user_dirs::data_home()}) {
      if (base) settings.private_dirs.push_back(*base / "zorv");
    }
  }
  if (auto set = sandbox::set_run_settings(std::move(settings)); !set) return std::unexpected(set.error());
  if (auto reason = sandbox::unavailable_reason(sandbox::run_settings())) {
    std::fflush(stdout);
    fmt::print(stderr, "[zorv] Warning: the sandbox is unavailable ({}): shell and git commands will not run. Use "
                       "--sandbox off to run them unconfined.\n",
               *reason);
  }
  return RunSandbox();
}

RunSandbox::~RunSandbox() {
  if (active_) sandbox::end_run();
}

}  // namespace zorv::cli
