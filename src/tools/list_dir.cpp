/*
 * Registers a tool that lists one directory. `execute` defaults the path to "." and stops when
 * `check_path` refuses it. `list_directory` reads the entries with opendir and readdir, skips "."
 * and "..", and marks directories. It returns the sorted lines joined by newlines. An empty
 * directory gives a fixed note, and open or read errors come back as failures with the system's
 * message.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/path_guard.h"
#include "util/text.h"
#include "util/utf8.h"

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

// One line of the listing: "d " and the name for a directory (a symbolic link is not followed),
// two spaces and the name for anything else.
std::string entry_line(DIR* dir, const dirent& entry) {
  // Some file systems leave d_type as DT_UNKNOWN. In that case fstatat runs relative to the open
  // directory, and a failed call counts as not a directory.
  bool is_dir = entry.d_type == DT_DIR;
  if (entry.d_type == DT_UNKNOWN) {
    struct stat st{};
    is_dir = ::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }
  // Names that are not valid UTF-8 are repaired so the joined listing is valid text.
  return (is_dir ? "d " : "  ") + utf8::make_valid(entry.d_name);
}

Result<std::string> list_directory(const std::string& path) {
  // closedir runs on every return, including the read-error return inside the loop.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return fail(fmt::format("Failed to list directory '{}': {}", path, os_error_text(errno)));
  std::vector<std::string> lines;
  for (;;) {
    // readdir returns null both at the end and on error; errno is cleared first so only a nonzero
    // value afterwards means a failed read.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(os_error_text(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    lines.push_back(entry_line(dir.get(), *entry));
  }
  if (lines.empty()) return std::string("(empty directory)");
  // Byte order puts every non-directory ("  ") before every directory ("d ").
  std::ranges::sort(lines);
  return text::join(lines, "\n");
}

class ListDirTool final : public FixedTool {
 public:
  ListDirTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    const std::string path = string_argument(arguments, "path").value_or(".");
    if (auto allowed = check_path(path); !allowed) return std::unexpected(allowed.error());
    return list_directory(path);
  }
};

}  // namespace

std::unique_ptr<Tool> make_list_dir_tool() { return std::make_unique<ListDirTool>(); }

}  // namespace zorv::tools
