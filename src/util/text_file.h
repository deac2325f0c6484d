#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace zorv::text_file {

// Whether something exists at `path`. An error other than "not found" (e.g. a permission
// problem) counts as existing, so that the following read reports it.
bool exists(const std::filesystem::path& path);

// Whether `path` names a regular file, through symbolic links; any error reads as no.
bool is_regular_file(const std::filesystem::path& path);

// The whole content of `path` as bytes; fails with the OS error.
Result<std::string> read_bytes(const std::filesystem::path& path);

// The whole content of `path`; fails with the OS error, or when the content is not valid UTF-8.
Result<std::string> read_utf8(const std::filesystem::path& path);

}  // namespace zorv::text_file
