#pragma once

#include <string_view>

#include "config/records.h"

namespace zorv::config {

// The model and the tool mode of the built-in profile, which a profile naming none also gets.
inline constexpr std::string_view kDefaultModel = "gpt-4o";
inline constexpr std::string_view kDefaultToolMode = "ask";

// The commented TOML text of the built-in default profile.
std::string_view default_profile_template_text();

// The built-in default profile, parsed from its text (a minimal profile should it not parse).
ProfileConfigFile default_profile_template();

}  // namespace zorv::config
