#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace zorv::new_file {

// Creates the file `path` with `content`, failing when anything (a symbolic link included)
// already exists there, so that a file that appeared after an earlier check is never
// overwritten. A file left half-written by a failed write is removed.
Status create_exclusive(const std::filesystem::path& path, std::string_view content);

} // namespace zorv::new_file
