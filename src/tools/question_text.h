#pragma once

// Pieces of the text a tool gives the approval question (`Tool::question_text`): what the user
// must see to judge a call, which the call's own arguments may hide.

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv::tools {

// `path` as the model gave it, followed by " -> " and the path it really leads to when a
// symbolic link on the way sends it elsewhere (below the home directory written with "~").
std::string shown_path(std::string_view path);

// "1 byte", "1,234 bytes".
std::string byte_count(std::uint64_t bytes);

}  // namespace zorv::tools
