#pragma once

#include <string>
#include <string_view>

#include "config/records.h"
#include "util/error.h"

namespace zorv::config {

// Parses TOML `text` as a profile file; a syntax error or a key of the wrong type fails.
Result<ProfileConfigFile> parse_profile_file(std::string_view text);

// Parses TOML `text` as config.toml; a syntax error or a key of the wrong type fails.
Result<CombinedConfigFile> parse_combined_file(std::string_view text);

// The file text of `profile`: its keys in record order, then the [tool_permissions] section.
// Fails when a text is not valid UTF-8.
Result<std::string> serialize_profile_file(const ProfileConfigFile& profile);

// The file text of config.toml: the global keys, then the profile keys as in
// `serialize_profile_file`.
Result<std::string> serialize_combined_file(const CombinedConfigFile& file);

}  // namespace zorv::config
