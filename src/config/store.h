#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "util/error.h"

// The configuration store: config.toml (global pointers and the profile `default`) and one
// config.<name>.toml per further profile. Operations without a directory argument use
// `config_dir()`.
namespace zorv::config {

// The configuration directory: $XDG_CONFIG_HOME/zorv, by default ~/.config/zorv.
Result<std::filesystem::path> config_dir();

// `name` trimmed, or the error saying why it cannot name a profile.
Result<std::string> validate_profile_name(std::string_view name);

// config.toml for the (validated) name `default`, else config.<name>.toml, inside `dir`.
std::filesystem::path profile_config_path(const std::filesystem::path& dir, std::string_view name);

// config.toml inside `dir`.
std::filesystem::path global_config_path(const std::filesystem::path& dir);

// The lock file beside config.toml in `dir`; every read-modify-write of config.toml holds an
// exclusive lock on it.
std::filesystem::path store_lock_path(const std::filesystem::path& dir);

// The global pointers of config.toml in `dir`; ("default", "default") when the file is missing.
Result<GlobalConfig> load_global_config(const std::filesystem::path& dir);

// Writes `global` into config.toml in `dir`, keeping the profile settings already there.
Status save_global_config(const std::filesystem::path& dir, const GlobalConfig& global);

// The settings of profile `name` in `dir`; for `default` without settings, writes and returns
// the built-in template.
Result<ProfileConfigFile> load_profile(const std::filesystem::path& dir, std::string_view name);

// Writes `profile` as the settings of profile `name` in `dir`.
Status save_profile(const std::filesystem::path& dir, std::string_view name, const ProfileConfigFile& profile);

// Whether profile `name` exists in `dir`: its file exists, and for `default` holds settings.
Result<bool> profile_exists(const std::filesystem::path& dir, std::string_view name);
// `profile_exists` in the configuration directory.
Result<bool> profile_exists(std::string_view name);

// The profile names found in `dir`, sorted by byte order.
Result<std::vector<std::string>> list_profiles(const std::filesystem::path& dir);
// `list_profiles` in the configuration directory.
Result<std::vector<std::string>> list_profiles();

// Creates profile `name` in `dir` from profile `source` or, without one, from the template.
Status create_profile(const std::filesystem::path& dir, std::string_view name,
                      const std::optional<std::string>& source);
// `create_profile` in the configuration directory.
Status create_profile(std::string_view name, const std::optional<std::string>& source);

// Deletes profile `name` in `dir`, refusing the default and the active profile.
Status delete_profile(const std::filesystem::path& dir, std::string_view name);
// `delete_profile` in the configuration directory.
Status delete_profile(std::string_view name);

// Renames profile `old_name` to `new_name` in `dir` and moves the global pointers with it.
Status rename_profile(const std::filesystem::path& dir, std::string_view old_name, std::string_view new_name);
// `rename_profile` in the configuration directory.
Status rename_profile(std::string_view old_name, std::string_view new_name);

// Makes the existing profile `name` the active profile in `dir`.
Status set_active_profile(const std::filesystem::path& dir, std::string_view name);
// `set_active_profile` in the configuration directory.
Status set_active_profile(std::string_view name);

// Makes the existing profile `name` the default profile in `dir`.
Status set_default_profile(const std::filesystem::path& dir, std::string_view name);
// `set_default_profile` in the configuration directory.
Status set_default_profile(std::string_view name);

}  // namespace zorv::config
