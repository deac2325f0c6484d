#pragma once

#include "config/effective_config.h"
#include "credentials/api_keys.h"
#include "util/error.h"

// The two steps shared by `zorv start` and `zorv config`. They change the configuration in
// memory and store API keys; writing the configuration is the caller's job.
namespace zorv::setup {

// Whether the provider step may end without any key for a provider that needs one.
enum class KeyRequirement { Required, Optional };

// Lets the user choose the provider of `config`, its base URL and its API key; keys go to
// `store` under the profile-scoped and the provider account. Escape on the list changes nothing.
Status setup_provider(config::EffectiveConfig& config, KeyRequirement requirement, credentials::KeyStore store);

// Lets the user edit the default model of `config`.
Status setup_model(config::EffectiveConfig& config);

}  // namespace zorv::setup
