/*
 * Keeps profiles as TOML files in the user's config directory. Each profile has its own
 * `config.NAME.toml`, except `default`, whose settings live in config.toml alongside the global
 * pointers. Because of that sharing, most operations branch on the name and read and rewrite the
 * combined record, so the part they don't change survives. Operations that change config.toml or
 * touch several files take the directory's lock file, validate names before building paths and
 * read what they need before writing anything. Failures are reported as Result errors carrying a
 * message for the kind of file involved.
 */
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

// The profile whose settings live inside config.toml rather than in a file of its own.
constexpr std::string_view kDefault = "default";

// The four messages of one kind of file access.
struct FileMessages {
  // One set of messages per FileKind. config.toml is reported as the global file or as the
  // `default` profile, depending on which part the caller was working with.
  std::string_view read, parse, serialize, write;
};
constexpr FileMessages kGlobalMessages{"Failed to read global config file", "Failed to parse global config file",
                                         "Failed to serialize global config file", "Failed to write global config file"};
constexpr FileMessages kProfileMessages{"Failed to read profile config file", "Failed to parse profile config file",
                                          "Failed to serialize profile config file",
                                          "Failed to write profile config file"};

// Takes the serialiser's result directly, so a failed serialisation writes nothing and gets its
// own message, separate from a failed write.
Status write_file(const fs::path& path, Result<std::string> serialized, const FileMessages& messages) {
  if (!serialized) return std::unexpected(wrap_error(std::move(serialized.error()), std::string(messages.serialize)));
  auto written = atomic_file::replace_file(path, *serialized, atomic_file::FileMode::KeepOrDefault);
  if (!written) return std::unexpected(wrap_error(std::move(written.error()), std::string(messages.write)));
  return {};
}

std::unexpected<Error> not_found(std::string_view name) { return fail(fmt::format("Profile '{}' not found.", name)); }

std::unexpected<Error> already_exists(std::string_view name) {
  return fail(fmt::format("Profile '{}' already exists.", name));
}

// Accepts only ASCII letters, digits, '-', '_' and '.'. The name is checked byte by byte, so any
// non-ASCII byte fails.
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

// Trims the name first and returns the trimmed form, which callers use to build paths; for
// example, " work " becomes "work", while "a b" fails at the space. Separators get their own
// message even though is_name_char would reject them too.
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

// The directory is resolved once. A failure is kept in dir_ and returned by the operations that
// check it, instead of failing here.
ConfigStore::ConfigStore() : dir_(config_dir()) {}

ConfigStore::ConfigStore(fs::path dir) : dir_(std::move(dir)) {}

fs::path ConfigStore::global_path() const { return path() / "config.toml"; }

// `default` maps to config.toml and any other validated name to its own file; for example, `work`
// maps to config.work.toml.
fs::path ConfigStore::profile_path(std::string_view valid_name) const {
  if (valid_name == kDefault) return global_path();
  return path() / fmt::format("config.{}.toml", valid_name);
}

// create_directories reports no error when the directory already exists, so this is harmless to
// repeat.
Status ConfigStore::create_dir() const {
  if (!dir_) return std::unexpected(dir_.error());
  std::error_code ec;
  fs::create_directories(path(), ec);
  if (ec) return fail("Failed to create config directory", ec.message());
  return {};
}

FileLock ConfigStore::lock() const {
  // Without a directory there is nothing to lock (and nothing will be written).
  return FileLock(dir_ ? path() / ".config.toml.lock" : fs::path());
}

// False when the directory could not be determined, so callers fall back to defaults instead of
// reading.
bool ConfigStore::has_global_file() const { return dir_ && text_file::exists(global_path()); }

// Both kinds read config.toml; `kind` only chooses which messages wrap the errors.
Result<CombinedConfigFile> ConfigStore::read_combined(FileKind kind) const {
  const FileMessages& messages = kind == FileKind::Global ? kGlobalMessages : kProfileMessages;
  auto text = text_file::read_utf8(global_path());
  if (!text) return std::unexpected(wrap_error(std::move(text.error()), std::string(messages.read)));
  auto parsed = parse_combined_file(*text);
  if (!parsed) return std::unexpected(wrap_error(std::move(parsed.error()), std::string(messages.parse)));
  return parsed;
}

Status ConfigStore::write_combined(const CombinedConfigFile& file, FileKind kind) const {
  return write_file(global_path(), serialize_combined_file(file),
                    kind == FileKind::Global ? kGlobalMessages : kProfileMessages);
}

// Rewrites config.toml with its global part unchanged and no profile settings, so that the
// profile `default` stops existing while the pointers stay.
Status ConfigStore::clear_default_profile() const {
  auto combined = read_combined(FileKind::Global);
  if (!combined) return std::unexpected(combined.error());
  combined->profile = ProfileConfigFile{};
  return write_combined(*combined, FileKind::Global);
}

// A missing config.toml is not an error: it yields the built-in pointers, with both default and
// active set to `default`.
Result<GlobalConfig> ConfigStore::load_global_config() const {
  if (!dir_) return std::unexpected(dir_.error());
  if (!has_global_file()) return GlobalConfig{};
  auto combined = read_combined(FileKind::Global);
  if (!combined) return std::unexpected(combined.error());
  return GlobalConfig{combined->default_profile, combined->active_profile};
}

Status ConfigStore::save_global_config(const GlobalConfig& global) const {
  if (!dir_) return std::unexpected(dir_.error());
  // Held across the read and the write, so a change made elsewhere between them cannot drop the
  // profile part of config.toml.
  const FileLock held = lock();
  CombinedConfigFile file;
  // Carries over the `default` profile's settings already in config.toml; only the two pointers
  // are replaced.
  if (has_global_file()) {
    auto existing = read_combined(FileKind::Global);
    if (!existing) return std::unexpected(existing.error());
    file.profile = std::move(existing->profile);
  }
  file.default_profile = global.default_profile;
  file.active_profile = global.active_profile;
  return write_combined(file, FileKind::Global);
}

Result<ProfileConfigFile> ConfigStore::load_profile(std::string_view name) const {
  if (!dir_) return std::unexpected(dir_.error());
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  const fs::path file = profile_path(*valid);
  if (!text_file::exists(file)) {
    return fail(fmt::format("Profile '{0}' not found. Run `zorv start` or `zorv profile create {0}`.", *valid));
  }
  // Profiles other than `default` are read as a plain profile file, without taking the lock.
  if (*valid != kDefault) {
    auto text = text_file::read_utf8(file);
    if (!text) return std::unexpected(wrap_error(std::move(text.error()), std::string(kProfileMessages.read)));
    auto parsed = parse_profile_file(*text);
    if (!parsed) return std::unexpected(wrap_error(std::move(parsed.error()), std::string(kProfileMessages.parse)));
    return parsed;
  }
  // Reading `default` may end in writing its template into config.toml.
  const FileLock held = lock();
  auto combined = read_combined(FileKind::Profile);
  if (!combined) return std::unexpected(combined.error());
  // A config.toml that holds pointers but no settings counts as lacking `default`. The template is
  // then written into it and returned, so the first load after the pointers are created fills in
  // the profile.
  if (has_settings(combined->profile)) return std::move(combined->profile);
  ProfileConfigFile fresh = default_profile_template();
  if (auto saved = save_profile(kDefault, fresh); !saved) return std::unexpected(saved.error());
  return fresh;
}

Status ConfigStore::save_profile(std::string_view name, const ProfileConfigFile& profile) const {
  if (!dir_) return std::unexpected(dir_.error());
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  // Other profiles are written to their own file directly; `default` must be merged into
  // config.toml under the lock.
  if (*valid != kDefault) return write_file(profile_path(*valid), serialize_profile_file(profile), kProfileMessages);
  const FileLock held = lock();
  CombinedConfigFile file;
  // When config.toml does not exist yet, the pointers start from GlobalConfig's defaults, which
  // set active to `default`, rather than from CombinedConfigFile's default of no active profile.
  const GlobalConfig defaults;
  file.default_profile = defaults.default_profile;
  file.active_profile = defaults.active_profile;
  if (has_global_file()) {
    auto existing = read_combined(FileKind::Global);
    if (!existing) return std::unexpected(existing.error());
    file.default_profile = std::move(existing->default_profile);
    file.active_profile = std::move(existing->active_profile);
  }
  file.profile = profile;
  return write_combined(file, FileKind::Profile);
}

Result<bool> ConfigStore::profile_exists(std::string_view name) const {
  if (!dir_) return std::unexpected(dir_.error());
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  // config.toml may exist only for its pointers, so for `default` the file alone is not enough: it
  // counts as a profile only when it holds settings.
  if (!text_file::exists(profile_path(*valid))) return false;
  if (*valid != kDefault) return true;
  auto combined = read_combined(FileKind::Profile);
  if (!combined) return std::unexpected(combined.error());
  return has_settings(combined->profile);
}

Result<std::vector<std::string>> ConfigStore::list_profiles() const {
  if (!dir_) return std::unexpected(dir_.error());
  std::vector<std::string> names;
  // A missing directory means there are no profiles, not an error.
  if (!text_file::exists(path())) return names;
  std::error_code ec;
  fs::directory_iterator it(path(), ec);
  if (ec) return fail("Failed to read config directory", ec.message());
  constexpr std::string_view prefix = "config.", suffix = ".toml";
  // increment(ec) ends the loop on failure and leaves ec set, which is checked after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file_name = utf8::make_valid(it->path().filename().string());
    // Skips config.toml and names with nothing between prefix and suffix. For example,
    // `config..toml` is 12 bytes, equal to 7 + 5, so it is skipped.
    if (file_name == "config.toml" || !file_name.starts_with(prefix) || !file_name.ends_with(suffix) ||
        file_name.size() <= prefix.size() + suffix.size()) {
      continue;
    }
    names.push_back(file_name.substr(prefix.size(), file_name.size() - prefix.size() - suffix.size()));
  }
  if (ec) return fail(ec.message());
  auto has_default = profile_exists(kDefault);
  if (!has_default) return std::unexpected(has_default.error());
  // `default` comes from config.toml's settings, not from a file of its own. The find keeps it
  // from being listed twice when a file named config.default.toml also yields it.
  if (*has_default && std::ranges::find(names, kDefault) == names.end()) names.emplace_back(kDefault);
  // Sorted by byte order, so the listing is stable whatever order the directory returns.
  std::ranges::sort(names);
  return names;
}

Status ConfigStore::create_profile(std::string_view name, const std::optional<std::string>& source) const {
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  // The directory is created before locking, because the lock file lives inside it.
  if (auto created = create_dir(); !created) return created;
  const FileLock held = lock();
  auto exists = profile_exists(*valid);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return already_exists(*valid);

  Result<ProfileConfigFile> settings = default_profile_template();
  // Starts from the template. A `source` replaces the template with that profile's settings, and
  // its failures, such as "not found", abort the creation before anything is written.
  if (source) settings = load_profile(*source);
  if (!settings) return std::unexpected(settings.error());
  // Read before anything is written: a config.toml that cannot be read must not leave behind
  // a profile file the pointers know nothing of.
  auto global = load_global_config();
  if (!global) return std::unexpected(global.error());
  if (auto saved = save_profile(*valid, *settings); !saved) return saved;

  // Pointers are only filled in, never moved. A blank default or an absent active profile now
  // names the new profile; existing values are kept.
  if (text::is_blank(global->default_profile)) global->default_profile = *valid;
  if (!global->active_profile) global->active_profile = *valid;
  return save_global_config(*global);
}

Status ConfigStore::delete_profile(std::string_view name) const {
  if (!dir_) return std::unexpected(dir_.error());
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  const FileLock held = lock();
  const fs::path file = profile_path(*valid);
  if (!text_file::exists(file)) return not_found(*valid);
  auto global = load_global_config();
  if (!global) return std::unexpected(global.error());
  // Compares the validated name with the pointers, so a profile that either pointer names cannot
  // be deleted until that pointer moves.
  if (*valid == global->default_profile) {
    return fail(fmt::format("Cannot delete default profile '{}'. Set another default profile first.", *valid));
  }
  if (global->active_profile == *valid) {
    return fail(fmt::format("Cannot delete active profile '{}'. Switch active profile first.", *valid));
  }
  // `default` is deleted by emptying its settings in config.toml, because the file also holds the
  // pointers.
  if (*valid == kDefault) return clear_default_profile();
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return fail("Failed to delete profile file", ec.message());
  return {};
}

// Moves the settings of `old_name` to `new_name`: a rename of the file, or for `default` a
// copy out of (or into) config.toml.
Status ConfigStore::rename_files(const std::string& old_name, const std::string& new_name) const {
  if (old_name != kDefault) {
    std::error_code ec;
    fs::rename(profile_path(old_name), profile_path(new_name), ec);
    if (ec) return fail("Failed to rename profile file", ec.message());
    return {};
  }
  auto combined = read_combined(FileKind::Profile);
  if (!combined) return std::unexpected(combined.error());
  // Writes the new profile before clearing config.toml, so a failed write leaves the settings
  // where they were.
  if (auto saved = save_profile(new_name, combined->profile); !saved) return saved;
  return clear_default_profile();
}

Status ConfigStore::rename_profile(std::string_view old_name, std::string_view new_name) const {
  if (!dir_) return std::unexpected(dir_.error());
  auto old_valid = validate_profile_name(old_name);
  if (!old_valid) return std::unexpected(old_valid.error());
  auto new_valid = validate_profile_name(new_name);
  if (!new_valid) return std::unexpected(new_valid.error());
  const FileLock held = lock();
  if (!text_file::exists(profile_path(*old_valid))) return not_found(*old_valid);
  // Checks for the target's file, so renaming to `default` is refused whenever config.toml exists,
  // even when it holds only pointers.
  if (text_file::exists(profile_path(*new_valid))) return already_exists(*new_valid);
  // Read before moving anything, so that a damaged config.toml cannot leave pointers that name
  // a profile which no longer exists.
  const bool had_global_file = has_global_file();
  auto global = load_global_config();
  if (!global) return std::unexpected(global.error());
  if (auto moved = rename_files(*old_valid, *new_valid); !moved) return moved;
  // Renaming a profile to `default` may just have created config.toml; its pointers count.
  if (!had_global_file) global = load_global_config();
  if (!global) return std::unexpected(global.error());

  // The pointers follow the moved profile. For example, renaming `work` to `job` while active is
  // `work` sets active to `job`.
  if (global->default_profile == *old_valid) global->default_profile = *new_valid;
  if (global->active_profile == *old_valid) global->active_profile = *new_valid;
  return save_global_config(*global);
}

Status ConfigStore::set_pointer(std::string_view name, Pointer pointer) const {
  if (!dir_) return std::unexpected(dir_.error());
  auto valid = validate_profile_name(name);
  if (!valid) return std::unexpected(valid.error());
  const FileLock held = lock();
  // The target needs a file; for `default` that is config.toml, which counts here even when it
  // holds only pointers.
  if (!text_file::exists(profile_path(*valid))) return not_found(*valid);
  auto global = load_global_config();
  if (!global) return std::unexpected(global.error());
  // Only the chosen pointer changes; the other is written back as it was read.
  if (pointer == Pointer::Active) {
    global->active_profile = *valid;
  } else {
    global->default_profile = *valid;
  }
  return save_global_config(*global);
}

Status ConfigStore::set_active_profile(std::string_view name) const { return set_pointer(name, Pointer::Active); }

Status ConfigStore::set_default_profile(std::string_view name) const { return set_pointer(name, Pointer::Default); }

}  // namespace zorv::config
