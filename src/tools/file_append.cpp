/*
 * Appends text to a file for the file_append tool. write_arguments reads "path" and "content" and
 * runs the write guard. A regular file (or a new one) is then opened with O_APPEND, written in
 * full and closed, and the appended byte count is reported. The approval question shows the path
 * and the size of "content".
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/file_io.h"
#include "util/write_all.h"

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

Result<std::string> append_to_file(const std::string& path, std::string_view content) {
  auto opened = file_io::open_regular_for_writing(path, O_APPEND);
  if (!opened) return fail(fmt::format("Failed to open file '{}': {}", path, opened.error().message));
  const int fd = *opened;
  Status written = write_all(fd, content);
  // The descriptor is closed whether or not the write succeeded; a close error replaces the result
  // only when the write itself succeeded, so the first failure is the one reported.
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (!written) return fail(fmt::format("Failed to append file '{}': {}", path, written.error().message));
  // The count is of bytes, not characters: "héllo" reports 6.
  return fmt::format("Appended {} bytes to {}", content.size(), path);
}

class FileAppendTool final : public FixedTool {
 public:
  FileAppendTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    auto target = file_io::write_arguments(arguments);
    // Errors from write_arguments, such as a missing argument or a refused path, are passed on
    // unchanged.
    if (!target) return std::unexpected(target.error());
    return append_to_file(target->path, target->content);
  }

  std::string question_text(const nlohmann::json& arguments) const override {
    return file_io::write_question_text(arguments, "content");
  }
};

}  // namespace

std::unique_ptr<Tool> make_file_append_tool() { return std::make_unique<FileAppendTool>(); }

}  // namespace zorv::tools
