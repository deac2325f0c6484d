#include "config/effective_config.h"

#include <algorithm>

#include "config/default_template.h"
#include "config/mcp_servers.h"
#include "config/store.h"
#include "providers/catalog.h"
#include "util/env.h"
#include "util/file_lock.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::config {

namespace {

constexpr std::string_view kDefault = "default";

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::ranges::find(list, item) != list.end();
}

// ZORV_PROFILE when it holds a usable value: set, valid UTF-8 and not blank.
std::optional<std::string> profile_from_environment() {
  auto value = env::get("ZORV_PROFILE");
  if (!value || !utf8::is_valid(*value) || text::is_blank(*value)) return std::nullopt;
  return value;
}

// Fills `providers`, `default_provider` and `provider` of `config` from what `profile` stores:
// canonical names without duplicates, and the provider chosen among them.
void normalize_providers(EffectiveConfig& config, const ProfileConfigFile& profile) {
  config.providers.clear();
  config.default_provider.reset();
  config.provider.clear();
  for (const auto& entry : profile.providers) {
    auto canonical = providers::canonical_provider(entry);
    if (canonical && !contains(config.providers, *canonical)) config.providers.push_back(std::move(*canonical));
  }
  if (profile.default_provider) {
    auto canonical = providers::canonical_provider(*profile.default_provider);
    if (canonical && contains(config.providers, *canonical)) config.default_provider = std::move(canonical);
  }
  const auto stored_provider = providers::canonical_provider(profile.provider);
  if (config.providers.size() == 1) {
    config.provider = config.providers.front();
  } else if (config.providers.size() > 1) {
    if (config.default_provider) {
      config.provider = *config.default_provider;
    } else if (stored_provider && contains(config.providers, *stored_provider)) {
      config.provider = *stored_provider;
    } else {
      config.provider = config.providers.front();
    }
  } else if (stored_provider) {
    config.provider = *stored_provider;
    config.providers.push_back(*stored_provider);
  }
  if (!config.default_provider && !config.providers.empty()) config.default_provider = config.providers.front();
}

}  // namespace

EffectiveConfig normalize_profile(const std::string& name, const ProfileConfigFile& profile) {
  EffectiveConfig config;
  static_cast<ProfileConfigFile&>(config) = profile;
  config.profile = name;
  normalize_providers(config, profile);
  if (text::is_blank(config.default_model)) config.default_model = kDefaultModel;
  config.provider_base_url = std::string(text::trim(profile.provider_base_url));
  if (text::is_blank(config.tool_mode)) config.tool_mode = kDefaultToolMode;
  return config;
}

namespace {

// Where the profile of an invocation was named.
enum class ProfileSource { Option, Environment, GlobalPointers };

struct ProfileChoice {
  std::string name;
  ProfileSource source;
};

// The global pointers, with a blank default pointer in an existing config.toml repaired.
Result<GlobalConfig> load_repaired_pointers(const ConfigStore& store) {
  auto global = store.load_global_config();
  if (!global) return std::unexpected(global.error());
  if (store.has_global_file() && text::is_blank(global->default_profile)) {
    global->default_profile = std::string(kDefault);
    if (auto saved = store.save_global_config(*global); !saved) return std::unexpected(saved.error());
  }
  return global;
}

Result<ProfileChoice> choose_profile(const std::optional<std::string>& requested, const GlobalConfig& global) {
  ProfileChoice choice{"", ProfileSource::Option};
  std::string name;
  if (requested) {
    name = *requested;
  } else if (auto from_env = profile_from_environment()) {
    name = std::move(*from_env);
    choice.source = ProfileSource::Environment;
  } else {
    name = global.active_profile.value_or(global.default_profile);
    choice.source = ProfileSource::GlobalPointers;
  }
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  choice.name = std::move(*valid);
  return choice;
}

// The profile to load for `choice`: itself when it exists, else `default`, which is created
// from the template when needed and to which the pointers are repaired.
Result<std::string> existing_profile(const ConfigStore& store, const GlobalConfig& global,
                                     const ProfileChoice& choice) {
  auto exists = store.profile_exists(choice.name);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return choice.name;
  auto default_exists = store.profile_exists(kDefault);
  if (!default_exists) return std::unexpected(default_exists.error());
  if (!*default_exists) {
    if (auto saved = store.save_profile(kDefault, default_profile_template()); !saved) {
      return std::unexpected(saved.error());
    }
  }
  GlobalConfig updated = global;
  if (text::is_blank(updated.default_profile)) updated.default_profile = std::string(kDefault);
  if (choice.source == ProfileSource::GlobalPointers) updated.active_profile = std::string(kDefault);
  if (updated != global) {
    if (auto saved = store.save_global_config(updated); !saved) return std::unexpected(saved.error());
  }
  return std::string(kDefault);
}

}  // namespace

Result<EffectiveConfig> load_effective_config(const std::optional<std::string>& requested,
                                              const ConfigStore& store) {
  if (auto created = store.create_dir(); !created) return std::unexpected(created.error());
  // Falling back to `default` may rewrite config.toml; no other process may change it meanwhile.
  const FileLock lock = store.lock();
  auto global = load_repaired_pointers(store);
  if (!global) return std::unexpected(global.error());
  auto choice = choose_profile(requested, *global);
  if (!choice) return std::unexpected(choice.error());
  // A profile named in the environment is used as it is: a missing one is an error.
  Result<std::string> name = choice->name;
  if (choice->source != ProfileSource::Environment) name = existing_profile(store, *global, *choice);
  if (!name) return std::unexpected(name.error());
  auto profile = store.load_profile(*name);
  if (!profile) return std::unexpected(profile.error());
  // A bad server table stops every command that uses the profile, not only the runs that start
  // servers, so the mistake shows where it was made.
  if (auto servers = parse_mcp_servers(profile->mcp_servers); !servers) {
    return std::unexpected(wrap_error(std::move(servers.error()), "Failed to parse profile config file"));
  }
  return normalize_profile(*name, *profile);
}

Status save_effective_config(const EffectiveConfig& config, const ConfigStore& store) {
  if (auto created = store.create_dir(); !created) return created;
  const FileLock lock = store.lock();
  auto global = store.load_global_config();
  if (!global) return std::unexpected(global.error());
  if (text::is_blank(global->default_profile)) global->default_profile = std::string(kDefault);
  if (!global->active_profile) global->active_profile = config.profile;
  if (auto saved = store.save_global_config(*global); !saved) return saved;
  return store.save_profile(config.profile, config);
}

}  // namespace zorv::config
