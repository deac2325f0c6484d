#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "file_append",
    .description = "Append content to the end of a file (creates the file if it doesn't exist).",
    .permission = ToolPermission::Ask,
    .parameters = R"json({"type":"object","properties":{"path":{"type":"string","description":"The file path to append to"},"content":{"type":"string","description":"Content to append to the file"}},"required":["path","content"]})json",
    .target_key = "path",
    .target_default = "",
};

class FileAppendTool final : public FixedTool {
 public:
  FileAppendTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_file_append_tool() { return std::make_unique<FileAppendTool>(); }

}  // namespace zorv::tools
