#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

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

  // Lists the defaults of a fresh tool list, not this run's overrides, sorted by name.
  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    std::vector<ToolDefinition> definitions;
    for (const auto& tool : builtin_tools())
      definitions.push_back(tool->definition());
    std::ranges::sort(definitions, {}, [](const ToolDefinition& d) -> const std::string& { return d.function.name; });
    std::string listing = fmt::format("Available tools ({}):", definitions.size());
    std::size_t position = 0;
    for (const auto& definition : definitions) {
      // Tools built here always carry a plain permission.
      const auto* permission = std::get_if<ToolPermission>(&definition.permission);
      listing += fmt::format("\n{}. {} [{}] - {}", ++position, definition.function.name,
                             permission ? permission_name(*permission) : "custom", definition.function.description);
    }
    return listing;
  }
};

}  // namespace

std::unique_ptr<Tool> make_ls_tools_tool() { return std::make_unique<LsToolsTool>(); }

}  // namespace zorv::tools
