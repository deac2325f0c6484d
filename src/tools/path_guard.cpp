#include "tools/path_guard.h"

#include <sys/stat.h>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "config/store.h"
#include "credentials/credentials_file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kTraversalEncodings = {"..%2f", "%2f..", "..%5c", "%5c.."};

// Compared in lower case, as prefixes ending on a component boundary.
constexpr std::array<std::string_view, 12> kSystemDirectories = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/sbin", "/sys", "/usr",
};

// Refused for writing where the resolved path contains "/" and the name, or ends with the name.
constexpr std::array<std::string_view, 12> kSensitiveNames = {
    ".ssh", ".gnupg", ".gpg", ".aws", ".docker", ".kube", ".npmrc", ".netrc", ".env", ".git/config", ".gitconfig",
    // Hooks run on the user's next commit or checkout, outside any question.
    ".git/hooks",
};

// Files that may hold secrets: a tool reads them only after the user was asked, whatever its
// permission says. An entry is one or more path components (with "/" between them) matched
// against consecutive components of the resolved path, ignoring ASCII case; a component may
// start or end with "*", which stands for a non-empty rest of the name.
constexpr std::string_view kSecretNames[] = {
    // The names writing is refused for.
    ".ssh", ".gnupg", ".gpg", ".aws", ".docker", ".kube", ".npmrc", ".netrc", ".env", ".git/config", ".gitconfig",
    // Credential stores of other tools.
    ".git-credentials", ".config/git/credentials", ".pgpass", ".config/gh", ".config/hub", ".pypirc",
    ".vault-token", ".azure", ".config/gcloud", ".cargo/credentials", ".cargo/credentials.toml", ".gem/credentials",
    ".terraform.d", ".password-store", ".local/share/keyrings", ".htpasswd",
    // Environment files.
    ".env.*", "*.env", ".envrc",
    // Private keys and key stores (public keys, *.pub, are not secret).
    "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk", "id_ed25519_sk", "*.pem", "*.key", "*.p12", "*.pfx",
    "*.ppk", "*.jks", "*.keystore",
};

// File names that match an entry above but are templates, kept in repositories for all to read.
constexpr std::string_view kSecretTemplates[] = {".env.example", ".env.sample", ".env.template", ".env.dist"};

// How many symbolic links in a row a dangling link may lead through (as the system allows).
constexpr int kMaxLinkDepth = 40;

bool path_exists(const fs::path& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool is_link(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return result;
}

// The parent and last name of `path` as its components say: "." and trailing separators do not
// count, and a path ending in ".." has no last name.
struct LastName {
  fs::path parent;
  std::optional<fs::path> name;
};

LastName split_last_name(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  LastName split;
  if (parts.empty()) return split;
  if (parts.back() != "..") split.name = parts.back();
  parts.pop_back();
  for (const auto& part : parts) split.parent /= part;
  return split;
}

fs::path resolve_joined(const fs::path& joined, int links_left) {
  if (path_exists(joined)) {
    if (auto resolved = canonical_or_none(joined)) return *resolved;
  }
  const LastName split = split_last_name(joined);
  if (path_exists(split.parent)) {
    if (auto parent = canonical_or_none(split.parent)) {
      if (!split.name) return *parent;
      const fs::path candidate = *parent / *split.name;
      // A dangling link: writing through it creates its target, so the target is what counts.
      if (links_left > 0 && is_link(candidate)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(candidate, ec);
        if (!ec) return resolve_joined(target.is_absolute() ? target : *parent / target, links_left - 1);
      }
      return candidate;
    }
  }
  return normalize_lexically(joined);
}

// The path as text, with bytes that are not UTF-8 replaced.
std::string path_text(const fs::path& path) { return utf8::make_valid(path.native()); }

bool is_within(std::string_view text, std::string_view dir) {
  return text.starts_with(dir) && (text.size() == dir.size() || text[dir.size()] == '/');
}

// zorv's configuration directory and the directory of its credentials file are off limits, so a
// model steered by hostile content can neither read stored keys nor rewrite its own permissions.
Status check_own_files(const std::string& resolved) {
  struct Protected {
    Result<fs::path> dir;
    std::string_view what;
  };
  auto credentials_file = credentials::credentials_path();
  const Protected protected_dirs[] = {
      {config::config_dir(), "settings"},
      {credentials_file ? Result<fs::path>(credentials_file->parent_path()) : credentials_file, "credentials"},
  };
  for (const auto& [dir, what] : protected_dirs) {
    if (!dir) continue;
    const fs::path absolute = dir->is_absolute() ? *dir : fs::absolute(*dir);
    const std::string protected_text = path_text(resolve_joined(absolute, kMaxLinkDepth));
    if (is_within(resolved, protected_text)) {
      return fail(fmt::format("Access to zorv's own {} is blocked for safety: {}", what, protected_text));
    }
  }
  return {};
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

// Whether the path component `name` matches the component `pattern` of a secret-name entry.
bool component_matches(std::string_view pattern, std::string_view name) {
  if (pattern.starts_with('*')) {
    const std::string_view suffix = pattern.substr(1);
    return name.size() > suffix.size() && equals_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
  }
  if (pattern.ends_with('*')) {
    const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    return name.size() > prefix.size() && equals_ignoring_case(name.substr(0, prefix.size()), prefix);
  }
  return equals_ignoring_case(pattern, name);
}

bool is_secret_template(std::string_view name) {
  for (std::string_view template_name : kSecretTemplates) {
    if (equals_ignoring_case(name, template_name)) return true;
  }
  return false;
}

// Whether `entry` matches the components of `names` that end at index `end` (exclusive).
bool entry_matches_at(std::string_view entry, const std::vector<std::string>& names, std::size_t end) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = entry.find('/', start);
    parts.push_back(entry.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() > end) return false;
  const std::size_t first = end - parts.size();
  if (parts.size() == 1 && is_secret_template(names[first])) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!component_matches(parts[i], names[first + i])) return false;
  }
  return true;
}

}  // namespace

fs::path normalize_lexically(const fs::path& path) {
  std::vector<fs::path> names;
  const bool rooted = path.has_root_directory();
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!names.empty() && names.back() != "..") names.pop_back();
      else if (!rooted) names.push_back(part);
      // Above the root is the root itself.
      continue;
    }
    names.push_back(part);
  }
  fs::path result = path.root_path();
  for (const auto& name : names) result /= name;
  return result.empty() ? fs::path(".") : result;
}

Result<fs::path> resolve_path(std::string_view path, const std::optional<fs::path>& base) {
  fs::path dir;
  if (base) {
    dir = *base;
  } else {
    std::error_code ec;
    dir = fs::current_path(ec);
    if (ec) return fail(fmt::format("Failed to get current directory: {}", os_error_text(ec.value())));
  }
  const fs::path given{std::string(path)};
  return resolve_joined(given.is_absolute() ? given : dir / given, kMaxLinkDepth);
}

Status check_path(std::string_view path, const std::optional<fs::path>& base) {
  if (text::is_blank(path)) return fail("Path must not be empty");
  if (path.find('\0') != std::string_view::npos) return fail("Path contains null byte — blocked for safety");
  const std::string lowered = text::to_lower_ascii(path);
  for (std::string_view encoding : kTraversalEncodings) {
    if (lowered.find(encoding) != std::string::npos) {
      return fail("Path contains URL-encoded traversal — blocked for safety");
    }
  }
  auto resolved = resolve_path(path, base);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string resolved_text = path_text(*resolved);
  const std::string resolved_lower = text::to_lower_ascii(resolved_text);
  for (std::string_view dir : kSystemDirectories) {
    if (is_within(resolved_lower, dir)) return fail(fmt::format("Access to system-critical path is blocked: {}", dir));
  }
  return check_own_files(resolved_text);
}

Status check_write_path(std::string_view path) {
  if (auto readable = check_path(path); !readable) return readable;
  auto resolved = resolve_path(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string text = path_text(*resolved);
  for (std::string_view name : kSensitiveNames) {
    const bool found = text.find(fmt::format("/{}", name)) != std::string::npos ||
                       text.find(fmt::format("\\{}", name)) != std::string::npos || text.ends_with(name);
    if (found) return fail(fmt::format("Write to sensitive path is blocked: {} (contains {})", path, name));
  }
  return {};
}

std::optional<std::string_view> secret_name(std::string_view path) {
  auto resolved = resolve_path(path);
  if (!resolved) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& part : resolved->relative_path()) names.push_back(part.native());
  // The name closest to the file tells most: "id_ed25519" rather than ".ssh".
  for (std::size_t end = names.size(); end > 0; --end) {
    for (std::string_view entry : kSecretNames) {
      if (entry_matches_at(entry, names, end)) return entry;
    }
  }
  return std::nullopt;
}

std::string truncate_output(std::string_view text) { return truncate_output(text, text.size()); }

std::string truncate_output(std::string_view start, std::uint64_t total_bytes) {
  if (total_bytes <= kOutputLimit) return std::string(start.substr(0, total_bytes));
  return fmt::format("{}\n\n[truncated — {} bytes total, showing first {}]", utf8::truncate_bytes(start, kOutputLimit),
                     total_bytes, kOutputLimit);
}

void BoundedOutput::append(std::string_view text) {
  total_bytes_ += text.size();
  if (kept_.size() < kKeepBytes) kept_.append(text.substr(0, kKeepBytes - kept_.size()));
}

void BoundedOutput::append(const BoundedOutput& other) {
  // `other` kept enough of its start to fill ours, whatever it is.
  const std::uint64_t before = total_bytes_;
  append(other.kept_);
  total_bytes_ = before + other.total_bytes_;
}

std::string BoundedOutput::result() const {
  return truncate_output(kept_, total_bytes_);
}

}  // namespace zorv::tools
