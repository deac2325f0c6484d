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
  explicit LsToolsTool(std::vector<ToolDefinition> extra) : FixedTool(kInfo), extra_(std::move(extra)) {}

  // Lists the defaults of a fresh tool list, not this run's overrides: the built-in tools sorted
  // by name, then the others in the order they are offered.
  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    std::vector<ToolDefinition> definitions;
    for (const auto& tool : builtin_tools())
      definitions.push_back(tool->definition());
    std::ranges::sort(definitions, {}, [](const ToolDefinition& d) -> const std::string& { return d.function.name; });
    definitions.insert(definitions.end(), extra_.begin(), extra_.end());
    std::string listing = fmt::format("Available tools ({}):", definitions.size());
    std::size_t position = 0;
    for (const auto& definition : definitions) {
      // Tools built here always carry a plain permission.
      const auto* permission = std::get_if<ToolPermission>(&definition.permission);
      // One line per tool, whatever the description of a tool from outside holds.
      const std::string_view description = definition.function.description;
      listing += fmt::format("\n{}. {} [{}] - {}", ++position, definition.function.name,
                             permission ? permission_name(*permission) : "custom",
                             description.substr(0, description.find('\n')));
    }
    return listing;
  }

 private:
  std::vector<ToolDefinition> extra_;
};

}  // namespace

std::unique_ptr<Tool> make_ls_tools_tool(std::vector<ToolDefinition> extra) {
  return std::make_unique<LsToolsTool>(std::move(extra));
}

}  // namespace zorv::tools
