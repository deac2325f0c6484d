#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

// Small file operations shared by the file tools; errors carry the system's reason.
namespace zorv::tools::file_io {

// Writes all of `content` to `fd`, retrying interrupted and partial writes.
Status write_all(int fd, std::string_view content);

// Creates `path` or empties it, then writes `content` into it (the file keeps its identity and
// permissions; missing parent directories are not created).
Status write_file(const std::string& path, std::string_view content);

}  // namespace zorv::tools::file_io
