#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "ls_tools",
    .description = "List available built-in tools with permissions and descriptions.",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{},"required":[]})json",
    .target_key = "",
    .target_default = "available tools",
};

class LsToolsTool final : public FixedTool {
 public:
  LsToolsTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_ls_tools_tool() { return std::make_unique<LsToolsTool>(); }

}  // namespace zorv::tools
