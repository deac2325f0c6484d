#pragma once

#include <optional>
#include <string>

#include "credentials/api_keys.h"
#include "util/error.h"

namespace zorv::setup {

// `zorv start`: creates and activates `profile` (default: "default") when needed, walks the
// user through provider, API key (saved in `store`) and model, saves the profile and offers
// the configuration menu. Fails at once, touching no file, when nobody can be asked.
Status run_setup_wizard(const std::optional<std::string>& profile, credentials::KeyStore store);

}  // namespace zorv::setup
