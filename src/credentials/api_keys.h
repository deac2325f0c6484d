#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zorv::credentials {

// Where API keys are read and saved in this invocation (--keyring selects the OS store).
enum class KeyStore { File, Keyring };

// Whether a provider has a key, as shown by the setup screens.
enum class KeyStatus { FromEnv, Configured, Missing };

// The key stored for `account` in `store`, as stored (possibly blank).
Result<std::string> get_api_key(std::string_view account, KeyStore store);

// Stores `key`, untrimmed, under `account` in `store`.
Status save_api_key(std::string_view account, std::string_view key, KeyStore store);

// The first set, valid and non-blank value of the environment variables of `provider`.
std::optional<std::string> env_api_key(std::string_view provider);

// FromEnv when the environment has a key for `provider`, Configured when `store` holds a
// non-blank key under the profile-scoped or the provider account, else Missing.
KeyStatus key_status(std::string_view profile, std::string_view provider, KeyStore store);

}  // namespace zorv::credentials
