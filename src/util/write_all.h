#pragma once

#include <string_view>

#include "util/error.h"

namespace zorv {

// Writes all of `content` to `fd`, retrying interrupted and partial writes; the error carries
// the system's reason.
Status write_all(int fd, std::string_view content);

} // namespace zorv
