#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "file_read",
    .description = "Read the contents of a file and return them as text.",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"path":{"type":"string","description":"The file path to read"}},"required":["path"]})json",
    .target_key = "path",
    .target_default = "",
};

class FileReadTool final : public FixedTool {
 public:
  FileReadTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_file_read_tool() { return std::make_unique<FileReadTool>(); }

}  // namespace zorv::tools
