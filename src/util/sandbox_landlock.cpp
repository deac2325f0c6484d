#include "util/sandbox_landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

namespace zorv::sandbox::landlock {

namespace fs = std::filesystem;

namespace {

// Older kernel headers lack the later rights; their values are part of the kernel's ABI.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

constexpr std::uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_EXECUTE;
constexpr std::uint64_t kListing = LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t kWriteFile = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;
// Everything in a writable tree but making device nodes.
constexpr std::uint64_t kWriteTree =
    kWriteFile | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR |
    LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
    LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER;
// The rights a rule on a file (not a directory) may carry.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                      LANDLOCK_ACCESS_FS_IOCTL_DEV;

// The file-system rights ABI `abi` knows; every one of them is handled, so whatever a rule does
// not grant is refused.
std::uint64_t known_fs_rights(int abi) {
  std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return rights;
}

// The attribute as the running kernel reads it: later fields are left out for an older ABI,
// which would otherwise refuse the whole ruleset.
struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

std::size_t attr_size(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return 2 * sizeof(std::uint64_t);
  return sizeof(std::uint64_t);
}

constexpr std::uint64_t kNetBindTcp = 1ULL << 0;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
// A confined command may not signal processes outside its sandbox (zorv itself among them).
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

class Builder {
 public:
  Builder(int fd, int abi) : fd_(fd), known_(known_fs_rights(abi)) {}

  // Grants `rights` beneath `path` (only file rights when it is not a directory). A missing path
  // is skipped; a symbolic link too, since its target is granted, or not, where it really is.
  Status grant(const fs::path& path, std::uint64_t rights, std::string_view what) {
    const int target = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (target < 0) return {};
    struct stat info {};
    if (::fstat(target, &info) != 0 || S_ISLNK(info.st_mode)) {
      ::close(target);
      return {};
    }
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights & known_;
    if (!S_ISDIR(info.st_mode)) rule.allowed_access &= kFileRights;
    rule.parent_fd = target;
    const long rc = ::syscall(SYS_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    const int error = errno;
    ::close(target);
    if (rc != 0) return fail(fmt::format("cannot add the rule for {}", path.string()), os_error_text(error));
    if (!what.empty()) rules.push_back(fmt::format("{}: {}", what, path.string()));
    return {};
  }

  // Grants `rights` to everything beneath `root` except the paths in `hidden`: the directories on
  // the way to a hidden path get the rule on each of their other entries instead.
  Status grant_except(const fs::path& root, const std::vector<fs::path>& hidden, std::uint64_t rights) {
    bool on_the_way = false;
    for (const auto& path : hidden) {
      if (path == root) return {};
      on_the_way = on_the_way || is_beneath(path, root);
    }
    if (!on_the_way) return grant(root, rights, "");
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      if (it->is_symlink(error)) continue;
      if (auto granted = grant_except(it->path(), hidden, rights); !granted) return granted;
    }
    return {};
  }

  std::vector<std::string> rules;

 private:
  static bool is_beneath(const fs::path& path, const fs::path& root) {
    auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end() && path_it != path.end();
  }

  int fd_;
  std::uint64_t known_;
};

}  // namespace

Result<int> abi_version() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 0) return fail(os_error_text(errno));
  return static_cast<int>(abi);
}

Result<Ruleset> build_ruleset(const Access& access, int abi) {
  RulesetAttr attr;
  attr.handled_access_fs = known_fs_rights(abi);
  if (access.deny_tcp && abi >= 4) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
  if (abi >= 6) attr.scoped = kScopeSignal;
  const long fd = ::syscall(SYS_landlock_create_ruleset, &attr, attr_size(abi), 0);
  if (fd < 0) return fail("cannot create a Landlock ruleset", os_error_text(errno));
  Ruleset ruleset{static_cast<int>(fd), abi, {}};
  Builder builder(ruleset.fd, abi);

  auto built = [&]() -> Status {
    // Listing names reveals no content, and a home directory that cannot be listed breaks tools.
    if (auto granted = builder.grant("/", kListing, ""); !granted) return granted;
    if (auto granted = builder.grant_except("/", access.hidden, kRead | LANDLOCK_ACCESS_FS_IOCTL_DEV); !granted)
      return granted;
    builder.rules.push_back("list directories: /");
    builder.rules.push_back("read and execute: / but the paths with no access");
    for (const auto& path : access.hidden) builder.rules.push_back("no access: " + path.string());
    for (const auto& path : access.writable_files) {
      if (auto granted = builder.grant(path, kWriteFile | LANDLOCK_ACCESS_FS_IOCTL_DEV, "write"); !granted)
        return granted;
    }
    for (const auto& path : access.writable_trees) {
      if (auto granted = builder.grant(path, kWriteTree, "write beneath"); !granted) return granted;
    }
    return {};
  }();
  if (!built) {
    ::close(ruleset.fd);
    return std::unexpected(built.error());
  }
  ruleset.rules = std::move(builder.rules);
  if (attr.handled_access_net != 0) ruleset.rules.push_back("network: no TCP connect or bind");
  return ruleset;
}

int restrict_self(int ruleset_fd) noexcept {
  if (::syscall(SYS_landlock_restrict_self, ruleset_fd, 0) != 0) return errno;
  return 0;
}

}  // namespace zorv::sandbox::landlock
