#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/file_io.h"
#include "tools/path_guard.h"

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

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    auto path = string_argument(arguments, "path");
    if (!path) return fail("Missing 'path' argument");
    auto content = string_argument(arguments, "content");
    if (!content) return fail("Missing 'content' argument");
    if (auto allowed = check_write_path(*path); !allowed) return std::unexpected(allowed.error());
    if (auto written = file_io::write_file(*path, *content); !written) {
      return fail(fmt::format("Failed to write file '{}': {}", *path, written.error().message));
    }
    return fmt::format("Written {} bytes to {}", content->size(), *path);
  }
};

}  // namespace

std::unique_ptr<Tool> make_file_write_tool() { return std::make_unique<FileWriteTool>(); }

}  // namespace zorv::tools
