#pragma once

#include <string_view>

#include "credentials/api_keys.h"
#include "setup/setup_steps.h"
#include "util/error.h"

namespace zorv::setup {

// Asks for the API key of `provider` in `profile` with hidden input and, unless the answer is
// blank, saves it in `store`. With `requirement` Required and no key available for a provider
// that needs one, a blank answer is refused and asked again.
Status enter_api_key(std::string_view profile, std::string_view provider, KeyRequirement requirement,
                     credentials::KeyStore store);

}  // namespace zorv::setup
