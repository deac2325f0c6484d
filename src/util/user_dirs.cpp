#include "util/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "util/env.h"

namespace zorv::user_dirs {

namespace fs = std::filesystem;

namespace {

Result<fs::path> home_dir() {
  if (auto home = env::get("HOME"); home && !home->empty()) return fs::path(*home);
  // Without HOME (e.g. under some service managers) the password database still knows it.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return fail("the home directory is unknown: HOME is not set and the user has no password entry");
}

// XDG base directories must be absolute; a relative value is ignored, as the XDG rules say.
Result<fs::path> xdg_dir(const char* variable, const fs::path& fallback_below_home) {
  if (auto value = env::get(variable); value && !value->empty() && fs::path(*value).is_absolute()) {
    return fs::path(*value);
  }
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / fallback_below_home;
}

}  // namespace

Result<fs::path> config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> data_home() { return xdg_dir("XDG_DATA_HOME", fs::path(".local") / "share"); }

}  // namespace zorv::user_dirs
