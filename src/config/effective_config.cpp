#include "config/effective_config.h"

#include <algorithm>
#include <system_error>

#include "config/default_template.h"
#include "config/store.h"
#include "providers/catalog.h"
#include "util/env.h"
#include "util/file_lock.h"
#include "util/text.h"
#include "util/text_file.h"
#include "util/utf8.h"

namespace zorv::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefault = "default";

Status create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create config directory", ec.message());
  return {};
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::ranges::find(list, item) != list.end();
}

// ZORV_PROFILE when it holds a usable value: set, valid UTF-8 and not blank.
std::optional<std::string> profile_from_environment() {
  auto value = env::get("ZORV_PROFILE");
  if (!value || !utf8::is_valid(*value) || text::is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace

namespace {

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

Result<EffectiveConfig> load_effective_config(const fs::path& dir, const std::optional<std::string>& requested) {
  if (auto created = create_dir(dir); !created) return std::unexpected(created.error());
  // Falling back to `default` may rewrite config.toml; no other process may change it meanwhile.
  const FileLock lock(store_lock_path(dir));
  auto global = load_global_config(dir);
  if (!global) return std::unexpected(global.error());
  if (text_file::exists(global_config_path(dir)) && text::is_blank(global->default_profile)) {
    global->default_profile = std::string(kDefault);
    if (auto saved = save_global_config(dir, *global); !saved) return std::unexpected(saved.error());
  }

  std::string name;
  bool from_global_keys = false;
  bool check_existence = true;
  if (requested) {
    auto valid = validate_profile_name(*requested);
    if (!valid) return std::unexpected(valid.error());
    name = std::move(*valid);
  } else if (auto from_env = profile_from_environment()) {
    // A profile named in the environment is used as it is: a missing one is an error.
    auto valid = validate_profile_name(*from_env);
    if (!valid) return std::unexpected(valid.error());
    name = std::move(*valid);
    check_existence = false;
  } else {
    auto valid = validate_profile_name(global->active_profile ? *global->active_profile : global->default_profile);
    if (!valid) return std::unexpected(valid.error());
    name = std::move(*valid);
    from_global_keys = true;
  }

  if (check_existence) {
    auto exists = profile_exists(dir, name);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) {
      name = std::string(kDefault);
      auto default_exists = profile_exists(dir, kDefault);
      if (!default_exists) return std::unexpected(default_exists.error());
      if (!*default_exists) {
        if (auto saved = save_profile(dir, kDefault, default_profile_template()); !saved) {
          return std::unexpected(saved.error());
        }
      }
      GlobalConfig updated = *global;
      if (text::is_blank(updated.default_profile)) updated.default_profile = std::string(kDefault);
      if (from_global_keys) updated.active_profile = std::string(kDefault);
      if (updated != *global) {
        if (auto saved = save_global_config(dir, updated); !saved) return std::unexpected(saved.error());
      }
    }
  }

  auto profile = load_profile(dir, name);
  if (!profile) return std::unexpected(profile.error());
  return normalize_profile(name, *profile);
}

Result<EffectiveConfig> load_effective_config(const std::optional<std::string>& requested) {
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  return load_effective_config(*dir, requested);
}

Status save_effective_config(const fs::path& dir, const EffectiveConfig& config) {
  if (auto created = create_dir(dir); !created) return created;
  const FileLock lock(store_lock_path(dir));
  auto global = load_global_config(dir);
  if (!global) return std::unexpected(global.error());
  if (text::is_blank(global->default_profile)) global->default_profile = std::string(kDefault);
  if (!global->active_profile) global->active_profile = config.profile;
  if (auto saved = save_global_config(dir, *global); !saved) return saved;

  return save_profile(dir, config.profile, config);
}

Status save_effective_config(const EffectiveConfig& config) {
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  return save_effective_config(*dir, config);
}

}  // namespace zorv::config
