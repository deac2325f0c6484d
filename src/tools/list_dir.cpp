#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "list_dir",
    .description = "List files and directories in a given path.",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"path":{"type":"string","description":"The directory path to list (defaults to '.')"}},"required":[]})json",
    .target_key = "path",
    .target_default = ".",
};

class ListDirTool final : public FixedTool {
 public:
  ListDirTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_list_dir_tool() { return std::make_unique<ListDirTool>(); }

}  // namespace zorv::tools
