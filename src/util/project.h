#pragma once

#include <string_view>

namespace zorv {

// The project's home page, named where zorv introduces itself to other services.
inline constexpr std::string_view kProjectHomePage = "https://github.com/zorv-cli/zorv";

}  // namespace zorv
