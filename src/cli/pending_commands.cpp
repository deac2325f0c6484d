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

Status plan_task(const std::string&, const std::optional<std::string>&, const std::vector<std::string>&,
                 const RunOptions&) {
  return not_available("`zorv plan` is");
}

Result<std::size_t> count_task_file_placeholders(const std::string&) { return not_available("Task files are"); }

Status run_create_command(const std::string&) { return not_available("`zorv create` is"); }

}  // namespace zorv::cli
