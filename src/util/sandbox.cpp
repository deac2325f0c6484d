#include "util/sandbox.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "util/log.h"
#include "util/sandbox_landlock.h"
#include "util/sandbox_seccomp.h"

namespace zorv::sandbox {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, Mode>, 3> kModes = {{
    {"off", Mode::Off},
    {"read-only", Mode::ReadOnly},
    {"workspace-write", Mode::WorkspaceWrite},
}};

// The devices every confined command may write: the bit bucket and the terminals.
const std::array<fs::path, 3> kWritableDevices = {"/dev/null", "/dev/tty", "/dev/pts"};

Settings& current() {
  static Settings settings;
  return settings;
}

// A ruleset built for one writable tree. Built once per tree and run, since a command's rules
// are the same for every call: the walk of the folders that hold zorv's costs more than the
// command's own start.
struct CachedRuleset {
  fs::path tree;
  landlock::Ruleset ruleset;
};

std::vector<CachedRuleset>& ruleset_cache() {
  static std::vector<CachedRuleset> cache;
  return cache;
}

// The namespace of the read-only paths of one writable tree, kept for the run.
struct KeptNamespace {
  fs::path tree;
  int user_fd = -1;
  int mount_fd = -1;
};

std::vector<KeptNamespace>& namespace_cache() {
  static std::vector<KeptNamespace> cache;
  return cache;
}

void clear_ruleset_cache() {
  for (auto& cached : ruleset_cache()) ::close(cached.ruleset.fd);
  ruleset_cache().clear();
  for (auto& kept : namespace_cache()) {
    ::close(kept.user_fd);
    ::close(kept.mount_fd);
  }
  namespace_cache().clear();
}

// The ruleset for `access` (whose first writable tree, if any, tells it apart), built on first
// use. `built_now` says whether it was just built, so that the rules are logged once.
Result<const landlock::Ruleset*> ruleset_for(const landlock::Access& access, int abi, bool& built_now) {
  const fs::path tree = access.writable_trees.empty() ? fs::path() : access.writable_trees.front();
  built_now = false;
  for (const auto& cached : ruleset_cache()) {
    if (cached.tree == tree) return &cached.ruleset;
  }
  auto built = landlock::build_ruleset(access, abi);
  if (!built) return std::unexpected(built.error());
  built_now = true;
  ruleset_cache().push_back({tree, std::move(*built)});
  return &ruleset_cache().back().ruleset;
}

// The seccomp program never changes: built once.
const Result<std::vector<sock_filter>>& network_filter() {
  static const Result<std::vector<sock_filter>> filter = seccomp::network_filter();
  return filter;
}

// An absolute, normalised form of `path`, symbolic links resolved as far as it exists, so that it
// names the place the kernel checks.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) result = fs::absolute(path, error).lexically_normal();
  if (!result.has_filename() && result != result.root_path()) result = result.parent_path();
  return result;
}

// The paths of a repository at the top of `tree` that stay read-only: hooks run later, by the
// user's own git, and the configuration can name programs to run. Both are made when missing, so
// that a command cannot be the one to create them.
std::vector<fs::path> repository_paths(const fs::path& tree) {
  const fs::path git = tree / ".git";
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(git, error))) return {};
  ::mkdir((git / "hooks").c_str(), 0755);
  const int config = ::open((git / "config").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (config >= 0) ::close(config);
  return {git / "config", git / "hooks"};
}

}  // namespace

std::optional<Mode> parse_mode(std::string_view text) {
  for (const auto& [name, mode] : kModes) {
    if (text == name) return mode;
  }
  return std::nullopt;
}

std::string_view mode_name(Mode mode) {
  for (const auto& [name, each] : kModes) {
    if (each == mode) return name;
  }
  return "off";
}

const Settings& run_settings() { return current(); }

Status set_run_settings(Settings settings) {
  end_run();
  if (settings.mode == Mode::WorkspaceWrite) {
    const char* base = std::getenv("TMPDIR");
    fs::path pattern = (base != nullptr && base[0] == '/' ? fs::path(base) : fs::path("/tmp")) / "zorv-sandbox-XXXXXX";
    std::string text = pattern.string();
    if (::mkdtemp(text.data()) == nullptr) {
      return fail("Failed to create the sandbox's temporary folder", os_error_text(errno));
    }
    settings.temp_dir = resolved(text);
  }
  for (auto& dir : settings.private_dirs) {
    // Made now, so that no confined command can be the one to create them (and fill them).
    std::error_code ignored;
    if (settings.on()) fs::create_directories(dir, ignored);
    dir = resolved(dir);
  }
  current() = std::move(settings);
  return {};
}

void end_run() {
  clear_ruleset_cache();
  Settings& settings = current();
  if (!settings.temp_dir.empty()) {
    std::error_code ignored;
    fs::remove_all(settings.temp_dir, ignored);
    settings.temp_dir.clear();
  }
}

std::optional<std::string> unavailable_reason(const Settings& settings) {
  if (!settings.on()) return std::nullopt;
  auto abi = landlock::abi_version();
  if (!abi) return fmt::format("this kernel offers no Landlock ({})", abi.error().message);
  if (!settings.network && !seccomp::available()) return std::string("this kernel offers no seccomp filters");
  return std::nullopt;
}

std::string refusal_text(std::string_view reason) {
  return fmt::format("The sandbox is unavailable: {}. The command was not run. Run with --sandbox off, or set "
                     "sandbox = \"off\" in the profile, to run commands unconfined.",
                     reason);
}

Prepared::Prepared(Prepared&& other) noexcept
    : ruleset_fd(std::exchange(other.ruleset_fd, -1)),
      filter(std::move(other.filter)),
      mounts(std::move(other.mounts)),
      user_namespace_fd(other.user_namespace_fd),
      mount_namespace_fd(other.mount_namespace_fd),
      tree(std::move(other.tree)),
      environment(std::move(other.environment)) {}

Prepared::~Prepared() {
  if (ruleset_fd >= 0) ::close(ruleset_fd);
}

Result<Prepared> prepare(const Settings& settings, const fs::path& workspace) {
  if (auto reason = unavailable_reason(settings)) return fail(refusal_text(*reason));
  const int abi = *landlock::abi_version();

  landlock::Access access;
  access.hidden = settings.private_dirs;
  access.writable_files.assign(kWritableDevices.begin(), kWritableDevices.end());
  access.deny_tcp = !settings.network;
  std::vector<fs::path> protected_paths;
  if (settings.mode == Mode::WorkspaceWrite) {
    access.writable_trees.push_back(resolved(workspace));
    if (!settings.temp_dir.empty()) access.writable_trees.push_back(settings.temp_dir);
    protected_paths = repository_paths(access.writable_trees.front());
    protected_paths.insert(protected_paths.end(), settings.private_dirs.begin(), settings.private_dirs.end());
  }

  Prepared prepared;
  bool built_now = false;
  auto ruleset = ruleset_for(access, abi, built_now);
  if (!ruleset) return fail(refusal_text(ruleset.error().message));
  prepared.ruleset_fd = ::fcntl((*ruleset)->fd, F_DUPFD_CLOEXEC, 0);
  if (prepared.ruleset_fd < 0) return fail(refusal_text(os_error_text(errno)));
  if (!settings.network) {
    const auto& filter = network_filter();
    if (!filter) return fail(refusal_text(filter.error().message));
    prepared.filter = *filter;
  }
  prepared.mounts = mounts::plan_for(access.writable_trees, protected_paths);
  if (!prepared.mounts.empty()) {
    prepared.tree = access.writable_trees.front();
    for (const auto& kept : namespace_cache()) {
      if (kept.tree != prepared.tree) continue;
      prepared.user_namespace_fd = kept.user_fd;
      prepared.mount_namespace_fd = kept.mount_fd;
    }
  }
  if (!settings.temp_dir.empty()) prepared.environment.emplace_back("TMPDIR", settings.temp_dir.string());

  if (built_now) {
    auto logger = log::get("sandbox");
    logger->info("Sandbox {} with Landlock ABI {}; network {}", mode_name(settings.mode), abi,
                 settings.network ? "allowed" : "off (seccomp: Unix sockets only)");
    for (const auto& rule : (*ruleset)->rules) logger->info("Sandbox rule: {}", rule);
    for (const auto& bind : prepared.mounts.binds) {
      logger->info("Sandbox rule: {}: {}", bind.read_only ? "read-only" : "kept in place", bind.path);
    }
  }
  return prepared;
}

bool makes_namespace(const Prepared& prepared) {
  return !prepared.mounts.empty() && prepared.user_namespace_fd < 0;
}

int enter_namespace(const Prepared& prepared, const char** failed_step) noexcept {
  if (prepared.user_namespace_fd >= 0) {
    return mounts::join(prepared.user_namespace_fd, prepared.mount_namespace_fd, failed_step);
  }
  return mounts::apply(prepared.mounts, failed_step);
}

int restrict_self(const Prepared& prepared, const char** failed_step) noexcept {
  *failed_step = "no_new_privs";
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  *failed_step = "landlock_restrict_self";
  if (int error = landlock::restrict_self(prepared.ruleset_fd)) return error;
  if (!prepared.filter.empty()) {
    *failed_step = "seccomp";
    if (int error = seccomp::install(prepared.filter)) return error;
  }
  return 0;
}

void keep_namespace(const Prepared& prepared, int pid) {
  KeptNamespace kept{prepared.tree};
  kept.user_fd = ::open(fmt::format("/proc/{}/ns/user", pid).c_str(), O_RDONLY | O_CLOEXEC);
  kept.mount_fd = ::open(fmt::format("/proc/{}/ns/mnt", pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (kept.user_fd < 0 || kept.mount_fd < 0) {
    // Not kept: the next command makes its own.
    if (kept.user_fd >= 0) ::close(kept.user_fd);
    if (kept.mount_fd >= 0) ::close(kept.mount_fd);
    return;
  }
  namespace_cache().push_back(kept);
}

}  // namespace zorv::sandbox
