#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/path_guard.h"
#include "tools/question_text.h"
#include "util/utf8_stream.h"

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

// Up to this size a file is read to its end, so that its whole content is checked for being
// UTF-8 text; a larger file is read only as far as the result shows, its length coming from
// the file system.
constexpr std::uint64_t kFullCheckBytes = 16 * 1024 * 1024;

// The first bytes of a file, as many as the result can show, and the file's full length.
struct FileStart {
  std::string bytes;
  std::uint64_t total_bytes = 0;
};

std::unexpected<Error> os_failure(int errnum) { return fail(os_error_text(errnum)); }

std::unexpected<Error> not_utf8() { return fail("stream did not contain valid UTF-8"); }

// Reads into `buffer` until it holds `limit` bytes or the file ends; the count read, or -1.
ssize_t read_up_to(int fd, std::string& buffer, std::size_t limit) {
  const std::size_t before = buffer.size();
  buffer.resize(limit);
  std::size_t filled = before;
  while (filled < limit) {
    const ssize_t n = ::read(fd, buffer.data() + filled, limit - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  buffer.resize(filled);
  return static_cast<ssize_t>(filled - before);
}

Result<FileStart> read_file_start(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return os_failure(errno);
  FileStart start;
  // A few bytes past the limit show whether the last character shown is complete.
  if (read_up_to(fd, start.bytes, kOutputLimit + 4) < 0) return os_failure(errno);
  start.total_bytes = start.bytes.size();
  utf8::Validator validator;
  if (!validator.feed(start.bytes)) return not_utf8();
  if (start.bytes.size() < kOutputLimit + 4) {
    if (!validator.finish()) return not_utf8();
    return start;
  }
  const bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<std::uint64_t>(st.st_size) > kFullCheckBytes) {
    start.total_bytes = static_cast<std::uint64_t>(st.st_size);
    return start;
  }
  std::string chunk;
  for (;;) {
    chunk.clear();
    const ssize_t n = read_up_to(fd, chunk, 65536);
    if (n < 0) return os_failure(errno);
    if (n == 0) break;
    start.total_bytes += static_cast<std::uint64_t>(n);
    if (!validator.feed(chunk)) return not_utf8();
  }
  if (!validator.finish()) return not_utf8();
  return start;
}

// The file's text as the tool returns it, read in bounded memory.
Result<std::string> read_text(const std::string& path) {
  // Opening a named pipe without a writer would wait forever; non-blocking, it opens at once
  // and then reads as empty. Reads themselves block as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(fmt::format("Failed to read file '{}': {}", path, os_error_text(errno)));
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto start = read_file_start(fd);
  ::close(fd);
  if (!start) return fail(fmt::format("Failed to read file '{}': {}", path, start.error().message));
  return truncate_output(start->bytes, start->total_bytes);
}

class FileReadTool final : public FixedTool {
 public:
  FileReadTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    auto path = string_argument(arguments, "path");
    if (!path) return fail("Missing 'path' argument");
    if (auto allowed = check_path(*path); !allowed) return std::unexpected(allowed.error());
    return read_text(*path);
  }

  std::string question_text(const nlohmann::json& arguments) const override {
    const auto path = string_argument(arguments, "path");
    return path ? shown_path(*path) : permission_target(arguments);
  }

  std::optional<std::string> reason_to_ask(const nlohmann::json& arguments) const override {
    const auto path = string_argument(arguments, "path");
    if (!path) return std::nullopt;
    const auto name = secret_name(*path);
    if (!name) return std::nullopt;
    return fmt::format("the file may hold secrets: {}", *name);
  }
};

}  // namespace

std::unique_ptr<Tool> make_file_read_tool() { return std::make_unique<FileReadTool>(); }

}  // namespace zorv::tools
