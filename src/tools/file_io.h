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

// Creates `path` or empties it, then writes `content` into it (the file keeps its identity and
// permissions; missing parent directories are not created).
Status write_file(const std::string& path, std::string_view content);

}  // namespace zorv::tools::file_io
