#include "config/store.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "config/default_template.h"
#include "config/toml_format.h"
#include "util/atomic_file.h"
#include "util/file_lock.h"
#include "util/text.h"
#include "util/text_file.h"
#include "util/user_dirs.h"
#include "util/utf8.h"

namespace zorv::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefault = "default";

// The four messages of one kind of file access.
struct FileMessages {
  std::string_view read, parse, serialize, write;
};
constexpr FileMessages kGlobalMessages{"Failed to read global config file", "Failed to parse global config file",
                                         "Failed to serialize global config file", "Failed to write global config file"};
constexpr FileMessages kProfileMessages{"Failed to read profile config file", "Failed to parse profile config file",
                                          "Failed to serialize profile config file",
                                          "Failed to write profile config file"};

std::unexpected<Error> wrapped(Error inner, std::string_view message) {
  return std::unexpected(wrap_error(std::move(inner), std::string(message)));
}

Result<CombinedConfigFile> read_combined(const fs::path& dir, const FileMessages& messages) {
  auto text = text_file::read_utf8(global_config_path(dir));
  if (!text) return wrapped(text.error(), messages.read);
  auto parsed = parse_combined_file(*text);
  if (!parsed) return wrapped(parsed.error(), messages.parse);
  return parsed;
}

Status write_file(const fs::path& path, Result<std::string> serialized, const FileMessages& messages) {
  if (!serialized) return wrapped(serialized.error(), messages.serialize);
  auto written = atomic_file::replace_file(path, *serialized, atomic_file::FileMode::KeepOrDefault);
  if (!written) return wrapped(written.error(), messages.write);
  return {};
}

Status write_combined(const fs::path& dir, const CombinedConfigFile& file, const FileMessages& messages) {
  return write_file(global_config_path(dir), serialize_combined_file(file), messages);
}

// Rewrites config.toml with its global part unchanged and no profile settings, so that the
// profile `default` stops existing while the pointers stay.
Status clear_default_profile(const fs::path& dir) {
  auto combined = read_combined(dir, kGlobalMessages);
  if (!combined) return std::unexpected(combined.error());
  combined->profile = ProfileConfigFile{};
  return write_combined(dir, *combined, kGlobalMessages);
}

std::unexpected<Error> not_found(std::string_view name) { return fail(fmt::format("Profile '{}' not found.", name)); }

std::unexpected<Error> already_exists(std::string_view name) {
  return fail(fmt::format("Profile '{}' already exists.", name));
}

Status create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create config directory", ec.message());
  return {};
}

// Runs `operation` on the configuration directory.
template <class F>
auto in_config_dir(F&& operation) -> decltype(operation(fs::path())) {
  auto dir = config_dir();
  if (!dir) return std::unexpected(dir.error());
  return operation(*dir);
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

Result<fs::path> config_dir() {
  auto base = user_dirs::config_home();
  if (!base) return fail("Failed to determine config directory", base.error().message);
  return *base / "zorv";
}

Result<std::string> validate_profile_name(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail("Profile name cannot be empty.");
  if (trimmed.find_first_of("/\\") != std::string_view::npos) {
    return fail("Profile name cannot contain path separators.");
  }
  if (!std::ranges::all_of(trimmed, is_name_char)) {
    return fail(fmt::format("Invalid profile name '{}'. Use only letters, numbers, '-', '_' or '.'.", trimmed));
  }
  return std::string(trimmed);
}

fs::path profile_config_path(const fs::path& dir, std::string_view name) {
  if (name == kDefault) return global_config_path(dir);
  return dir / fmt::format("config.{}.toml", name);
}

fs::path global_config_path(const fs::path& dir) { return dir / "config.toml"; }

fs::path store_lock_path(const fs::path& dir) { return dir / ".config.toml.lock"; }

Result<GlobalConfig> load_global_config(const fs::path& dir) {
  if (!text_file::exists(global_config_path(dir))) return GlobalConfig{};
  auto combined = read_combined(dir, kGlobalMessages);
  if (!combined) return std::unexpected(combined.error());
  return GlobalConfig{combined->default_profile, combined->active_profile};
}

Status save_global_config(const fs::path& dir, const GlobalConfig& global) {
  const FileLock lock(store_lock_path(dir));
  CombinedConfigFile file;
  if (text_file::exists(global_config_path(dir))) {
    auto existing = read_combined(dir, kGlobalMessages);
    if (!existing) return std::unexpected(existing.error());
    file.profile = std::move(existing->profile);
  }
  file.default_profile = global.default_profile;
  file.active_profile = global.active_profile;
  return write_combined(dir, file, kGlobalMessages);
}

Result<ProfileConfigFile> load_profile(const fs::path& dir, std::string_view name) {
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  const fs::path path = profile_config_path(dir, *valid);
  if (!text_file::exists(path)) {
    return fail(fmt::format("Profile '{0}' not found. Run `zorv start` or `zorv profile create {0}`.", *valid));
  }
  // Reading `default` may end in writing its template into config.toml.
  std::optional<FileLock> lock;
  if (*valid == kDefault) lock.emplace(store_lock_path(dir));
  auto text = text_file::read_utf8(path);
  if (!text) return wrapped(text.error(), kProfileMessages.read);
  if (*valid != kDefault) {
    auto parsed = parse_profile_file(*text);
    if (!parsed) return wrapped(parsed.error(), kProfileMessages.parse);
    return parsed;
  }
  auto parsed = parse_combined_file(*text);
  if (!parsed) return wrapped(parsed.error(), kProfileMessages.parse);
  if (has_settings(parsed->profile)) return std::move(parsed->profile);
  ProfileConfigFile fresh = default_profile_template();
  if (auto saved = save_profile(dir, kDefault, fresh); !saved) return std::unexpected(saved.error());
  return fresh;
}

Status save_profile(const fs::path& dir, std::string_view name, const ProfileConfigFile& profile) {
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  if (*valid != kDefault) {
    return write_file(profile_config_path(dir, *valid), serialize_profile_file(profile), kProfileMessages);
  }
  const FileLock lock(store_lock_path(dir));
  CombinedConfigFile file;
  const GlobalConfig defaults;
  file.default_profile = defaults.default_profile;
  file.active_profile = defaults.active_profile;
  if (text_file::exists(global_config_path(dir))) {
    auto existing = read_combined(dir, kGlobalMessages);
    if (!existing) return std::unexpected(existing.error());
    file.default_profile = std::move(existing->default_profile);
    file.active_profile = std::move(existing->active_profile);
  }
  file.profile = profile;
  return write_combined(dir, file, kProfileMessages);
}

Result<bool> profile_exists(const fs::path& dir, std::string_view name) {
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  if (!text_file::exists(profile_config_path(dir, *valid))) return false;
  if (*valid != kDefault) return true;
  auto combined = read_combined(dir, kProfileMessages);
  if (!combined) return std::unexpected(combined.error());
  return has_settings(combined->profile);
}

Result<bool> profile_exists(std::string_view name) {
  return in_config_dir([&](const fs::path& dir) { return profile_exists(dir, name); });
}

Result<std::vector<std::string>> list_profiles(const fs::path& dir) {
  std::vector<std::string> names;
  if (!text_file::exists(dir)) return names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("Failed to read config directory", ec.message());
  constexpr std::string_view prefix = "config.", suffix = ".toml";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file_name = utf8::make_valid(it->path().filename().string());
    if (file_name == "config.toml" || !file_name.starts_with(prefix) || !file_name.ends_with(suffix) ||
        file_name.size() <= prefix.size() + suffix.size()) {
      continue;
    }
    names.push_back(file_name.substr(prefix.size(), file_name.size() - prefix.size() - suffix.size()));
  }
  if (ec) return fail(ec.message());
  auto has_default = profile_exists(dir, kDefault);
  if (!has_default) return std::unexpected(has_default.error());
  if (*has_default && std::ranges::find(names, kDefault) == names.end()) names.emplace_back(kDefault);
  std::ranges::sort(names);
  return names;
}

Result<std::vector<std::string>> list_profiles() {
  return in_config_dir([](const fs::path& dir) { return list_profiles(dir); });
}

Status create_profile(const fs::path& dir, std::string_view name, const std::optional<std::string>& source) {
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  if (auto created = create_dir(dir); !created) return created;
  const FileLock lock(store_lock_path(dir));
  auto exists = profile_exists(dir, *valid);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return already_exists(*valid);

  Result<ProfileConfigFile> settings = default_profile_template();
  if (source) settings = load_profile(dir, *source);
  if (!settings) return std::unexpected(settings.error());
  // Read before anything is written: a config.toml that cannot be read must not leave behind
  // a profile file the pointers know nothing of.
  auto global = load_global_config(dir);
  if (!global) return std::unexpected(global.error());
  if (auto saved = save_profile(dir, *valid, *settings); !saved) return saved;

  if (text::is_blank(global->default_profile)) global->default_profile = *valid;
  if (!global->active_profile) global->active_profile = *valid;
  return save_global_config(dir, *global);
}

Status create_profile(std::string_view name, const std::optional<std::string>& source) {
  return in_config_dir([&](const fs::path& dir) { return create_profile(dir, name, source); });
}

Status delete_profile(const fs::path& dir, std::string_view name) {
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  const FileLock lock(store_lock_path(dir));
  const fs::path path = profile_config_path(dir, *valid);
  if (!text_file::exists(path)) return not_found(*valid);
  auto global = load_global_config(dir);
  if (!global) return std::unexpected(global.error());
  if (*valid == global->default_profile) {
    return fail(fmt::format("Cannot delete default profile '{}'. Set another default profile first.", *valid));
  }
  if (global->active_profile == *valid) {
    return fail(fmt::format("Cannot delete active profile '{}'. Switch active profile first.", *valid));
  }
  if (*valid == kDefault) return clear_default_profile(dir);
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail("Failed to delete profile file", ec.message());
  return {};
}

Status delete_profile(std::string_view name) {
  return in_config_dir([&](const fs::path& dir) { return delete_profile(dir, name); });
}

Status rename_profile(const fs::path& dir, std::string_view old_name, std::string_view new_name) {
  auto old_valid = validate_profile_name(old_name);
  if (!old_valid) return std::unexpected(old_valid.error());
  auto new_valid = validate_profile_name(new_name);
  if (!new_valid) return std::unexpected(new_valid.error());
  const FileLock lock(store_lock_path(dir));
  const fs::path old_path = profile_config_path(dir, *old_valid);
  const fs::path new_path = profile_config_path(dir, *new_valid);
  if (!text_file::exists(old_path)) return not_found(*old_valid);
  if (text_file::exists(new_path)) return already_exists(*new_valid);
  // Read before moving anything, so that a damaged config.toml cannot leave pointers that name
  // a profile which no longer exists.
  const bool had_global_file = text_file::exists(global_config_path(dir));
  auto global = load_global_config(dir);
  if (!global) return std::unexpected(global.error());

  if (*old_valid != kDefault) {
    std::error_code ec;
    fs::rename(old_path, new_path, ec);
    if (ec) return fail("Failed to rename profile file", ec.message());
  } else {
    auto combined = read_combined(dir, kProfileMessages);
    if (!combined) return std::unexpected(combined.error());
    if (auto saved = save_profile(dir, *new_valid, combined->profile); !saved) return saved;
    if (auto cleared = clear_default_profile(dir); !cleared) return cleared;
  }
  // Renaming a profile to `default` may just have created config.toml; its pointers count.
  if (!had_global_file) global = load_global_config(dir);
  if (!global) return std::unexpected(global.error());

  if (global->default_profile == *old_valid) global->default_profile = *new_valid;
  if (global->active_profile == *old_valid) global->active_profile = *new_valid;
  return save_global_config(dir, *global);
}

Status rename_profile(std::string_view old_name, std::string_view new_name) {
  return in_config_dir([&](const fs::path& dir) { return rename_profile(dir, old_name, new_name); });
}

namespace {

enum class Pointer { Active, Default };

Status set_pointer(const fs::path& dir, std::string_view name, Pointer pointer) {
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  const FileLock lock(store_lock_path(dir));
  if (!text_file::exists(profile_config_path(dir, *valid))) return not_found(*valid);
  auto global = load_global_config(dir);
  if (!global) return std::unexpected(global.error());
  if (pointer == Pointer::Active) {
    global->active_profile = *valid;
  } else {
    global->default_profile = *valid;
  }
  return save_global_config(dir, *global);
}

}  // namespace

Status set_active_profile(const fs::path& dir, std::string_view name) {
  return set_pointer(dir, name, Pointer::Active);
}

Status set_active_profile(std::string_view name) {
  return in_config_dir([&](const fs::path& dir) { return set_active_profile(dir, name); });
}

Status set_default_profile(const fs::path& dir, std::string_view name) {
  return set_pointer(dir, name, Pointer::Default);
}

Status set_default_profile(std::string_view name) {
  return in_config_dir([&](const fs::path& dir) { return set_default_profile(dir, name); });
}

}  // namespace zorv::config
