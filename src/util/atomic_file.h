#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/error.h"

namespace zorv::atomic_file {

// Which permission bits the replaced file gets.
enum class FileMode {
  // An existing file keeps its permission bits; a new one gets 0666 less the umask.
  KeepOrDefault,
  // 0600, from the first byte of the temporary file on.
  OwnerOnly,
};

// Replaces the file at `path` (through a symbolic link, its target) with `content`: writes a
// temporary file in the same directory, flushes it to disk, renames it over `path` and flushes
// the directory. On failure `path` is unchanged and the temporary file is removed. The
// directory must exist.
Status replace_file(const std::filesystem::path& path, std::string_view content, FileMode mode);

// Removes the temporary files that `replace_file` left beside `path` when its process was
// killed before the rename. Only for callers that hold a lock every writer of `path` takes:
// a temporary file of a save in progress would go too.
void remove_stale_temporaries(const std::filesystem::path& path);

// The points of `replace_file` a test can observe or interrupt.
enum class Stage {
  // The temporary file was just created and is still empty.
  Created,
  // The content is written and flushed; the rename has not happened yet.
  Written,
};

// Test-only: `hook` is called with each stage and the temporary file's path; when it returns an
// error, `replace_file` fails there as if the system had failed. An empty hook removes it.
void set_stage_hook_for_testing(std::function<Status(Stage, const std::filesystem::path&)> hook);

}  // namespace zorv::atomic_file
