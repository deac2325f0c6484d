#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "file_write",
    .description = "Write content to a file. Creates the file if it doesn't exist, overwrites if it does.",
    .permission = ToolPermission::Ask,
    .parameters = R"json({"type":"object","properties":{"path":{"type":"string","description":"The file path to write to"},"content":{"type":"string","description":"The content to write"}},"required":["path","content"]})json",
    .target_key = "path",
    .target_default = "",
};

class FileWriteTool final : public FixedTool {
 public:
  FileWriteTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_file_write_tool() { return std::make_unique<FileWriteTool>(); }

}  // namespace zorv::tools
