#pragma once

#include <optional>
#include <string>

#include "credentials/api_keys.h"
#include "util/error.h"

namespace zorv::setup {

// `zorv config`: the menu editing `profile` (else the profile this invocation resolves):
// provider and key (saved in `store`), model, tool settings and the profiles themselves.
// Every completed item saves the profile and makes it active. Fails at once, touching no
// file, when nobody can be asked.
Status run_config_menu(const std::optional<std::string>& profile, credentials::KeyStore store);

}  // namespace zorv::setup
