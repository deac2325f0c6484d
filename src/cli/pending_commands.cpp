// Commands that are not built yet fail with a clear error. Each definition moves to its own
// file when the command lands.

#include <fmt/format.h>

#include "cli/commands.h"

namespace zorv::cli {

namespace {
std::unexpected<Error> not_available(std::string_view what) {
  return fail(fmt::format("{} not available in this version of zorv yet.", what));
}
}  // namespace

Status run_setup_wizard(const std::optional<std::string>&, bool) { return not_available("`zorv start` is"); }

Status run_config_menu(const std::optional<std::string>&, bool) { return not_available("`zorv config` is"); }

}  // namespace zorv::cli
