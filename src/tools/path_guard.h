#pragma once

// The safety checks every path-taking tool applies before it touches the file system, and the
// limit on the size of a tool's output.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zorv::tools {

// The most bytes of output a tool returns; the rest is replaced by a note.
inline constexpr std::size_t kOutputLimit = 65536;

// The absolute form of `path`: relative to `base` (default: the current directory), with
// symbolic links resolved as far as the path exists and the rest normalised without touching
// the file system. Fails when the current directory is needed and cannot be read.
Result<std::filesystem::path> resolve_path(std::string_view path,
                                           const std::optional<std::filesystem::path>& base = std::nullopt);

// `path` with "." removed and each ".." taking away the name before it, without looking at the
// file system; leading ".." of a relative path stay, ".." at the root stays at the root, and an
// empty result is ".".
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// Nothing when a tool may read or list `path` (relative to `base`, default: the current
// directory); otherwise the reason as an error: an empty path, a null byte, URL-encoded
// traversal, a system-critical directory, or zorv's own settings and credentials.
Status check_path(std::string_view path, const std::optional<std::filesystem::path>& base = std::nullopt);

// `check_path` without a base, and then refuses paths that look like stores of credentials or
// configuration or that git runs on its own (.ssh, .aws, .env, .git/config, .git/hooks ...).
Status check_write_path(std::string_view path);

// The entry of the table of secret names that `path` matches once resolved (links followed, as
// `resolve_path` does), such as ".env" or "*.pem": the file may hold credentials or keys, and a
// tool reads it only after the user was asked. Nothing for other paths, and when the path cannot
// be resolved.
std::optional<std::string_view> secret_name(std::string_view path);

// `text` when it has at most `kOutputLimit` bytes; otherwise its first `kOutputLimit` bytes (cut
// back to a character boundary) followed by a note giving the full length.
std::string truncate_output(std::string_view text);

// `truncate_output` of a text of `total_bytes` bytes that begins with `start`, where `start` is
// the whole text or at least its first `kOutputLimit` + 1 bytes: for output too large to hold.
std::string truncate_output(std::string_view start, std::uint64_t total_bytes);

// Collects output that arrives in pieces while keeping only what `truncate_output` needs:
// `result()` equals `truncate_output` of everything appended, in bounded memory.
class BoundedOutput {
 public:
  // Adds text (normally valid UTF-8) at the end.
  void append(std::string_view text);
  // Adds everything `other` collected at the end.
  void append(const BoundedOutput& other);

  // True when no byte was appended.
  bool empty() const { return total_bytes_ == 0; }
  // The length of everything appended, in bytes.
  std::uint64_t total_bytes() const { return total_bytes_; }
  // `truncate_output` of everything appended.
  std::string result() const;

 private:
  // One byte past the limit shows whether the cut falls inside a character.
  static constexpr std::size_t kKeepBytes = kOutputLimit + 1;

  std::string kept_;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace zorv::tools
