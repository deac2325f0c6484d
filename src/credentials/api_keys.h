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

// The store named by the --keyring flag `use_keyring`.
constexpr KeyStore key_store(bool use_keyring) { return use_keyring ? KeyStore::Keyring : KeyStore::File; }

// Whether a blank stored key counts as found or lets the lookup go on to the next account.
enum class BlankKey { Found, Skipped };

// The key stored for `provider` in `store` under the profile-scoped account of `profile`, else
// under the provider account. Store errors (no keyring, an unreadable file) count as no key.
std::optional<std::string> find_api_key(std::string_view profile, std::string_view provider, KeyStore store,
                                        BlankKey blank);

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
