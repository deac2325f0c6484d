#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

// Small file operations shared by the file tools; errors carry the system's reason.
namespace zorv::tools::file_io {

// The `path` and `content` arguments of a tool that writes a file, the path checked by the
// write guard.
struct WriteArguments {
  std::string path;
  std::string content;
};
Result<WriteArguments> write_arguments(const nlohmann::json& arguments);

// The approval question's text for a call that writes `size_key`'s text to the file at `path`:
// where the file really is (through links), and how many bytes are written.
std::string write_question_text(const nlohmann::json& arguments, std::string_view size_key);

// Fails with "not a regular file" when something other than a regular file is at `path`
// (through links): the file tools write only regular files. Nothing there passes.
Status check_regular_or_absent(const std::string& path);

// Opens `path` for writing with `flags` added (O_TRUNC or O_APPEND), creating a regular file when
// nothing is there. A named pipe, socket, device or directory fails at once with "not a regular
// file": the open never waits for a pipe's reader, and a pipe that has one is not written either.
Result<int> open_regular_for_writing(const std::string& path, int flags);

// Creates `path` or empties it, then writes `content` into it (the file keeps its identity and
// permissions; missing parent directories are not created).
Status write_file(const std::string& path, std::string_view content);

}  // namespace zorv::tools::file_io
