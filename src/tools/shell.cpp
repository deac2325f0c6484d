#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "shell",
    .description = "Execute a shell command and return its stdout and stderr.",
    .permission = ToolPermission::Ask,
    .parameters = R"json({"type":"object","properties":{"command":{"type":"string","description":"The shell command to execute"}},"required":["command"]})json",
    .target_key = "command",
    .target_default = "",
};

class ShellTool final : public FixedTool {
 public:
  ShellTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_shell_tool() { return std::make_unique<ShellTool>(); }

}  // namespace zorv::tools
