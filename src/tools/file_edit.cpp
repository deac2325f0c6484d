#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "file_edit",
    .description = "Find and replace text in a file.",
    .permission = ToolPermission::Ask,
    .parameters = R"json({"type":"object","properties":{"path":{"type":"string","description":"The file path to edit"},"old_text":{"type":"string","description":"Text to find in the file"},"new_text":{"type":"string","description":"Replacement text"}},"required":["path","old_text","new_text"]})json",
    .target_key = "path",
    .target_default = "",
};

class FileEditTool final : public FixedTool {
 public:
  FileEditTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_file_edit_tool() { return std::make_unique<FileEditTool>(); }

}  // namespace zorv::tools
