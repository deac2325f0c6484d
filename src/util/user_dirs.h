#pragma once

#include <filesystem>

#include "util/error.h"

namespace zorv::user_dirs {

// The per-user configuration base: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
Result<std::filesystem::path> config_home();

// The per-user data base: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
Result<std::filesystem::path> data_home();

}  // namespace zorv::user_dirs
