/*
 * Writes a whole file for the file_write tool. write_arguments reads "path" and "content" and
 * applies the write guard, and write_file creates or truncates the file and writes the content.
 * The result reports the number of bytes written, and the approval question shows the path and the
 * size of "content".
 */
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/file_io.h"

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
    auto target = file_io::write_arguments(arguments);
    if (!target) return std::unexpected(target.error());
    // The path is added to write_file's reason, such as "not a regular file", so the message names
    // the file.
    if (auto written = file_io::write_file(target->path, target->content); !written) {
      return fail(fmt::format("Failed to write file '{}': {}", target->path, written.error().message));
    }
    // The reported count is content.size() in bytes, the same figure the approval question showed.
    return fmt::format("Written {} bytes to {}", target->content.size(), target->path);
  }

  std::string question_text(const nlohmann::json& arguments) const override {
    return file_io::write_question_text(arguments, "content");
  }
};

}  // namespace

std::unique_ptr<Tool> make_file_write_tool() { return std::make_unique<FileWriteTool>(); }

}  // namespace zorv::tools
