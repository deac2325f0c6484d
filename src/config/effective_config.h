#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/records.h"
#include "config/store.h"
#include "util/error.h"

namespace zorv::config {

// The resolved settings of one invocation: the settings of profile `profile`, normalised.
// `provider` is a canonical name (empty when none is configured); `providers` holds canonical
// names without duplicates, in stored order; `default_provider`, when present, is one of them;
// `default_model` and `tool_mode` are never blank; `provider_base_url` is trimmed.
struct EffectiveConfig : ProfileConfigFile {
  std::string profile;
  // Never loaded from or saved to a file; the run flow fills it in.
  std::string api_key;
  bool operator==(const EffectiveConfig&) const = default;
};

// Resolves the settings of this invocation from `store`: the profile `requested` (the --profile
// value), else ZORV_PROFILE, else the active and then the default profile, falling back to the
// profile `default` (written from the template when needed). Creates the store's directory
// when missing.
Result<EffectiveConfig> load_effective_config(const std::optional<std::string>& requested,
                                              const ConfigStore& store = ConfigStore());

// Writes `config` as the settings of its profile in `store` and fills in missing global pointers.
Status save_effective_config(const EffectiveConfig& config, const ConfigStore& store = ConfigStore());

// The effective settings of stored `profile` named `name`: providers canonicalised and
// deduplicated, the provider chosen, blank model and tool mode defaulted.
EffectiveConfig normalize_profile(const std::string& name, const ProfileConfigFile& profile);

}  // namespace zorv::config
