/*
 * Turns errno numbers into message text through strerror, keeping the number alongside.
 */
#include "util/error.h"

#include <cstring>

#include <fmt/format.h>

namespace zorv {

std::string os_error_text(int errnum) {
  return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

}  // namespace zorv
