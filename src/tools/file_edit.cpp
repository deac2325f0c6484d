/*
 * Replaces the first occurrence of a text in a file for the file_edit tool. The path is checked by
 * the write guard before the other arguments are looked at. The path must hold a regular file or
 * nothing, so reading never waits on a pipe; the file is then read as UTF-8, edited in memory and
 * rewritten through write_file. The approval question shows the path and the size of "new_text".
 */
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/file_io.h"
#include "tools/path_guard.h"
#include "util/text_file.h"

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

// Only the first match changes: in "aXbX", replacing "X" with "YY" gives "aYYbX" and reports
// "Replaced 1 bytes with 2 bytes".
Result<std::string> replace_first(const std::string& path, const std::string& old_text, const std::string& new_text) {
  // Reading a named pipe would wait for a writer; only a regular file is edited.
  if (auto regular = file_io::check_regular_or_absent(path); !regular) {
    return fail(fmt::format("Failed to read file '{}': {}", path, regular.error().message));
  }
  auto text = text_file::read_utf8(path);
  if (!text) return fail(fmt::format("Failed to read file '{}': {}", path, text.error().message));
  const auto found = text->find(old_text);
  if (found == std::string::npos) return fail("old_text not found in file");
  text->replace(found, old_text.size(), new_text);
  // write_file truncates and rewrites the same file, so the whole edited text is written, not just
  // the changed part.
  if (auto written = file_io::write_file(path, *text); !written) {
    return fail(fmt::format("Failed to write file '{}': {}", path, written.error().message));
  }
  return fmt::format("Replaced {} bytes with {} bytes in {}", old_text.size(), new_text.size(), path);
}

class FileEditTool final : public FixedTool {
 public:
  FileEditTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    // A missing path is reported before the guard runs, since the guard needs a path.
    auto path = string_argument(arguments, "path");
    if (!path) return fail("Missing 'path' argument");
    // The guard speaks first, whatever the other arguments hold.
    if (auto allowed = check_write_path(*path); !allowed) return std::unexpected(allowed.error());
    auto old_text = string_argument(arguments, "old_text");
    if (!old_text) return fail("Missing 'old_text' argument");
    auto new_text = string_argument(arguments, "new_text");
    if (!new_text) return fail("Missing 'new_text' argument");
    // An empty string is found at position 0, so without this check the edit would silently insert
    // new_text at the start of the file.
    if (old_text->empty()) return fail("old_text must not be empty");
    return replace_first(*path, *old_text, *new_text);
  }

  std::string question_text(const nlohmann::json& arguments) const override {
    return file_io::write_question_text(arguments, "new_text");
  }
};

}  // namespace

std::unique_ptr<Tool> make_file_edit_tool() { return std::make_unique<FileEditTool>(); }

}  // namespace zorv::tools
