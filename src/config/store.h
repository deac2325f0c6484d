#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "util/error.h"
#include "util/file_lock.h"

namespace zorv::config {

// The configuration directory: $XDG_CONFIG_HOME/zorv, by default ~/.config/zorv.
Result<std::filesystem::path> config_dir();

// `name` trimmed, or the error saying why it cannot name a profile.
Result<std::string> validate_profile_name(std::string_view name);

// The configuration store: config.toml (the global pointers and the profile `default`) and one
// config.<name>.toml per further profile, in one directory. Every read-modify-write of
// config.toml holds an exclusive lock on the lock file beside it, so that two zorv processes
// never undo each other's change.
class ConfigStore {
 public:
  // The store in the configuration directory; when that cannot be determined, every operation
  // fails with the reason.
  ConfigStore();
  // The store in `dir`.
  explicit ConfigStore(std::filesystem::path dir);

  // The store's directory, or why it could not be determined.
  const Result<std::filesystem::path>& dir() const { return dir_; }

  // Creates the directory (and its parents) when missing.
  Status create_dir() const;

  // Takes the store's lock until the returned object goes away; taking it again on the same
  // thread adds nothing, so operations that lock may call each other.
  FileLock lock() const;

  // Whether config.toml exists.
  bool has_global_file() const;

  // The global pointers of config.toml; ("default", "default") when the file is missing.
  Result<GlobalConfig> load_global_config() const;

  // Writes `global` into config.toml, keeping the profile settings already there.
  Status save_global_config(const GlobalConfig& global) const;

  // The settings of profile `name`; for `default` without settings, writes and returns the
  // built-in template.
  Result<ProfileConfigFile> load_profile(std::string_view name) const;

  // Writes `profile` as the settings of profile `name`.
  Status save_profile(std::string_view name, const ProfileConfigFile& profile) const;

  // Whether profile `name` exists: its file exists, and for `default` holds settings.
  Result<bool> profile_exists(std::string_view name) const;

  // The profile names found, sorted by byte order.
  Result<std::vector<std::string>> list_profiles() const;

  // Creates profile `name` from profile `source` or, without one, from the template.
  Status create_profile(std::string_view name, const std::optional<std::string>& source) const;

  // Deletes profile `name`, refusing the default and the active profile.
  Status delete_profile(std::string_view name) const;

  // Renames profile `old_name` to `new_name` and moves the global pointers with it.
  Status rename_profile(std::string_view old_name, std::string_view new_name) const;

  // Makes the existing profile `name` the active profile.
  Status set_active_profile(std::string_view name) const;

  // Makes the existing profile `name` the default profile.
  Status set_default_profile(std::string_view name) const;

 private:
  enum class Pointer { Active, Default };
  // Whose messages a read or write of config.toml reports: the global file's or a profile's.
  enum class FileKind { Global, Profile };

  const std::filesystem::path& path() const { return *dir_; }
  std::filesystem::path global_path() const;
  std::filesystem::path profile_path(std::string_view valid_name) const;
  Result<CombinedConfigFile> read_combined(FileKind kind) const;
  Status write_combined(const CombinedConfigFile& file, FileKind kind) const;
  Status clear_default_profile() const;
  Status set_pointer(std::string_view name, Pointer pointer) const;
  Status rename_files(const std::string& old_name, const std::string& new_name) const;

  Result<std::filesystem::path> dir_;
};

}  // namespace zorv::config
