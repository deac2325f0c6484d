// The Debian package that CPack builds from this tree: its control fields and files, and, in a
// clean Debian 12 root made with debootstrap, that `dpkg -i` accepts it and the installed zorv
// runs a task, loading the libraries it opens at run time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "e2e/packaging/packaging_support.h"
#include "support/http_server.h"
#include "util/text.h"

namespace zorv::test::packaging {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds the package into `dir` and returns its path.
fs::path build_package(const fs::path& dir) {
  const auto result =
      run_command({ZORV_CPACK_COMMAND, "--config", ZORV_BUILD_DIR "/CPackConfig.cmake", "-B", dir.string()});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".deb") return entry.path();
  }
  ADD_FAILURE() << "cpack made no .deb:\n" << result.out << result.err;
  return {};
}

// The package names of a Depends field, each group of alternatives as one list.
std::vector<std::vector<std::string>> dependency_groups(const std::string& field) {
  std::vector<std::vector<std::string>> groups;
  std::stringstream by_comma(field);
  std::string group;
  while (std::getline(by_comma, group, ',')) {
    std::vector<std::string> names;
    std::stringstream by_bar(group);
    std::string alternative;
    while (std::getline(by_bar, alternative, '|')) {
      std::stringstream words(alternative);
      std::string name;
      if (words >> name) names.push_back(name);
    }
    groups.push_back(names);
  }
  return groups;
}

std::string control_field(const fs::path& deb, const std::string& name) {
  const auto result = run_command({"dpkg-deb", "--field", deb.string(), name});
  EXPECT_EQ(result.status, 0) << result.err;
  return std::string(text::trim(result.out));
}

// The shared libraries the binary is linked against (its NEEDED entries).
std::vector<std::string> needed_libraries(const fs::path& binary) {
  static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  std::vector<std::string> names;
  const auto result = run_command({"readelf", "--dynamic", binary.string()});
  for (const auto& line : lines_of(result.out)) {
    std::smatch match;
    if (std::regex_search(line, match, needed)) names.push_back(match[1]);
  }
  return names;
}

// The installed packages that own a file named `soname`.
std::vector<std::string> owning_packages(const std::string& soname) {
  std::vector<std::string> owners;
  for (const auto& line : lines_of(run_command({"dpkg-query", "--search", "*/" + soname}).out)) {
    const auto colon = line.find(':');
    if (colon != std::string::npos && !line.starts_with("diversion")) owners.push_back(line.substr(0, colon));
  }
  return owners;
}

// The names an installed package satisfies dependencies on: its own and those it provides.
std::set<std::string> names_satisfied_by(const std::string& package) {
  std::set<std::string> names = {package};
  for (const auto& group :
       dependency_groups(run_command({"dpkg-query", "--show", "--showformat=${Provides}", package}).out)) {
    names.insert(group.begin(), group.end());
  }
  return names;
}

// The installed package named `name`, or else the installed package that provides it.
std::string installed_package_for(const std::string& name) {
  if (run_command({"dpkg-query", "--show", "--showformat=${db:Status-Status}", name}).out == "installed") return name;
  for (const auto& line :
       lines_of(run_command({"dpkg-query", "--show", "--showformat=${Package}|${Provides}\n"}).out)) {
    const auto bar = line.find('|');
    for (const auto& group : dependency_groups(line.substr(bar + 1))) {
      if (std::find(group.begin(), group.end(), name) != group.end()) return line.substr(0, bar);
    }
  }
  return name;
}

TEST(DebianPackage, DeclaresItsDependenciesAndHoldsTheInstalledFiles) {
  TempDir dir;
  const fs::path deb = build_package(dir.path() / "package");
  ASSERT_FALSE(deb.empty());

  EXPECT_EQ(control_field(deb, "Package"), "zorv");
  EXPECT_EQ(control_field(deb, "Version"), ZORV_VERSION);
  EXPECT_EQ(control_field(deb, "Architecture"), text::trim(run_command({"dpkg", "--print-architecture"}).out));
  EXPECT_THAT(control_field(deb, "Recommends"), HasSubstr("git"));

  // libcurl, libsecret and libseccomp are opened with dlopen, which dpkg-shlibdeps cannot see; TLS needs
  // the certificate store.
  const auto groups = dependency_groups(control_field(deb, "Depends"));
  EXPECT_THAT(groups, Contains(std::vector<std::string>{"libcurl4", "libcurl3-gnutls"}));
  EXPECT_THAT(groups, Contains(std::vector<std::string>{"libsecret-1-0"}));
  EXPECT_THAT(groups, Contains(std::vector<std::string>{"libseccomp2"}));
  EXPECT_THAT(groups, Contains(std::vector<std::string>{"ca-certificates"}));
  // Every library the binary is linked against comes from a package it depends on.
  std::set<std::string> depended;
  for (const auto& group : groups)
    depended.insert(group.begin(), group.end());
  const auto needed = needed_libraries(ZORV_BINARY_PATH);
  ASSERT_THAT(needed, Contains("libc.so.6"));
  for (const auto& soname : needed) {
    const auto owners = owning_packages(soname);
    EXPECT_TRUE(std::any_of(owners.begin(), owners.end(),
                            [&](const auto& owner) {
                              const auto names = names_satisfied_by(owner);
                              return std::any_of(names.begin(), names.end(),
                                                 [&](const auto& name) { return depended.contains(name); });
                            }))
        << soname << " comes from " << ::testing::PrintToString(owners) << ", none of them in Depends";
  }

  // The files of an installation, owned by root, the binary stripped.
  std::map<std::string, unsigned> files;
  for (const auto& line : lines_of(run_command({"dpkg-deb", "--contents", deb.string()}).out)) {
    std::stringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    if (mode.front() != '-') continue;
    unsigned bits = 0;
    for (std::size_t i = 1; i < 10; ++i)
      bits = (bits << 1) | (mode[i] != '-' ? 1u : 0u);
    files[path.substr(path.starts_with("./") ? 2 : 0)] = bits;
  }
  EXPECT_EQ(files, expected_installed_files());

  const fs::path unpacked = dir.path() / "unpacked";
  ASSERT_EQ(run_command({"dpkg-deb", "--extract", deb.string(), unpacked.string()}).status, 0);
  const auto sections = run_command({"readelf", "--sections", (unpacked / "usr/bin/zorv").string()});
  EXPECT_THAT(sections.out, HasSubstr(".text"));
  EXPECT_THAT(sections.out, Not(HasSubstr(".symtab")));
  EXPECT_THAT(sections.out, Not(HasSubstr(".debug_info")));
  const auto man =
      run_command({"sh", "-c", "gzip -dc \"$0\" | head -n 1", (unpacked / "usr/share/man/man1/zorv.1.gz").string()});
  EXPECT_EQ(man.out, ".TH ZORV 1 \"\" \"zorv " ZORV_VERSION "\" \"User Commands\"\n");
}

// The archive of the first enabled deb822 stanza with type deb, suite bookworm and main.
std::string bookworm_archive_in_deb822(const std::string& content) {
  std::map<std::string, std::string> stanza;
  auto lines = lines_of(content);
  lines.push_back(""); // ends the last stanza
  for (const auto& line : lines) {
    if (!text::is_blank(line)) {
      const auto colon = line.find(':');
      if (colon != std::string::npos && line.front() != '#') {
        stanza[line.substr(0, colon)] = std::string(text::trim(line.substr(colon + 1)));
      }
      continue;
    }
    const auto has = [&](const char* key, const char* word) {
      return (" " + stanza[key] + " ").find(std::string(" ") + word + " ") != std::string::npos;
    };
    if (has("Types", "deb") && has("Suites", "bookworm") && has("Components", "main") && stanza["Enabled"] != "no") {
      std::stringstream uris(stanza["URIs"]);
      std::string uri;
      if (uris >> uri) return uri;
    }
    stanza.clear();
  }
  return {};
}

// The archive of the first one-line "deb URI bookworm ... main" entry.
std::string bookworm_archive_in_one_line_list(const std::string& content) {
  static const std::regex entry(R"(^\s*deb\s+(?:\[[^\]]*\]\s+)?(\S+)\s+bookworm\s+.*\bmain\b)");
  for (const auto& line : lines_of(content)) {
    std::smatch match;
    if (std::regex_search(line, match, entry)) return match[1];
  }
  return {};
}

// The first Debian 12 archive of the system's apt sources, or ZORV_TEST_DEBIAN_MIRROR.
std::string debian_mirror() {
  if (const char* mirror = std::getenv("ZORV_TEST_DEBIAN_MIRROR"); mirror != nullptr && *mirror != '\0') return mirror;
  std::vector<fs::path> sources;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/etc/apt/sources.list.d", ec))
    sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  sources.insert(sources.begin(), "/etc/apt/sources.list");
  for (const auto& file : sources) {
    std::string archive;
    if (file.extension() == ".sources") {
      archive = bookworm_archive_in_deb822(read_file(file));
    } else if (file.extension() == ".list") {
      archive = bookworm_archive_in_one_line_list(read_file(file));
    }
    if (!archive.empty()) return archive;
  }
  return {};
}

// The mount points at or below `dir`, deepest last.
std::vector<std::string> mounts_below(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& line : lines_of(read_file("/proc/self/mounts"))) {
    std::stringstream fields(line);
    std::string device, mount_point;
    fields >> device >> mount_point;
    if (mount_point == dir.string() || mount_point.starts_with(dir.string() + "/")) found.push_back(mount_point);
  }
  return found;
}

// A directory for a Debian root. debootstrap mounts /proc and /sys (and in some containers
// /dev) inside the root while it works and undoes that when it ends; stopped by force it
// cannot. Those mounts are undone first, and a root that still holds one is left in place:
// removing it would reach into the mounted file systems of the host.
class RootDirectory {
public:
  RootDirectory() {
    std::string pattern = (fs::temp_directory_path() / "zorv-debian-root-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~RootDirectory() {
    auto mounts = mounts_below(path_);
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
      ::umount2(it->c_str(), MNT_DETACH);
    if (!mounts_below(path_).empty()) {
      std::cerr << "Leaving " << path_ << " in place: something is still mounted below it\n";
      return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  RootDirectory(const RootDirectory&) = delete;
  RootDirectory& operator=(const RootDirectory&) = delete;
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// A chat-completions service that answers every request with one fixed reply.
class FixedChatService {
public:
  FixedChatService() {
    server_.server().Post(".*/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"id":"c1","object":"chat.completion","created":1700000000,"model":"test-model",)"
                      R"("choices":[{"index":0,"message":{"role":"assistant","content":)"
                      R"("{\"state\":\"success\",\"output\":\"hello from a clean root\"}"},"finish_reason":"stop"}],)"
                      R"("usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}})",
                      "application/json");
    });
    server_.start();
  }
  std::string base_url() const { return server_.base_url() + "/v1"; }
  std::size_t request_count() const { return server_.requests().size(); }

private:
  TestHttpServer server_;
};

TEST(DebianPackage, InstallsWithDpkgIntoACleanDebianRootAndRuns) {
#ifdef ZORV_SANITIZED_BUILD
  GTEST_SKIP() << "a sanitizer build is not packaged";
#endif
  if (const char* skip = std::getenv("ZORV_TEST_SKIP_DEBIAN_ROOT"); skip != nullptr && *skip != '\0') {
    GTEST_SKIP() << "ZORV_TEST_SKIP_DEBIAN_ROOT is set";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "making a Debian root and entering it with chroot needs root";
  ASSERT_FALSE(find_program("debootstrap").empty()) << "debootstrap is not installed (scripts/install-deps.sh)";
  const std::string mirror = debian_mirror();
  ASSERT_FALSE(mirror.empty()) << "no Debian 12 archive in the apt sources; set ZORV_TEST_DEBIAN_MIRROR";

  TempDir dir;
  const fs::path deb = build_package(dir.path() / "package");
  ASSERT_FALSE(deb.empty());

  // A minimal Debian 12 with only what the package says it needs: the first of alternatives,
  // a virtual name replaced by the package that provides it here, since debootstrap takes
  // only real packages.
  std::string includes;
  for (const auto& group : dependency_groups(control_field(deb, "Depends"))) {
    includes += (includes.empty() ? "" : ",") + installed_package_for(group.front());
  }
  const RootDirectory root_dir;
  const fs::path& root = root_dir.path();
  const fs::path cache = "/var/cache/zorv-tests/debootstrap";
  fs::create_directories(cache);
  CommandOptions slow;
  slow.timeout = std::chrono::minutes(15);
  const auto bootstrap = run_command({"debootstrap", "--variant=minbase", "--cache-dir=" + cache.string(),
                                      "--include=" + includes, "bookworm", root.string(), mirror},
                                     slow);
  ASSERT_EQ(bootstrap.status, 0) << bootstrap.out.substr(bootstrap.out.size() > 4000 ? bootstrap.out.size() - 4000 : 0)
                                 << bootstrap.err;

  const std::map<std::string, std::string> root_env = {
      {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"HOME", "/root"}, {"TMPDIR", "/tmp"}, {"LANG", "C.UTF-8"}};
  const auto in_root = [&](std::vector<std::string> command, std::map<std::string, std::string> extra = {}) {
    command.insert(command.begin(), {"chroot", root.string()});
    auto env = root_env;
    for (auto& [key, value] : extra)
      env[key] = value;
    return run_command(command, with_env(env));
  };

  fs::copy_file(deb, root / "tmp/zorv.deb");
  const auto install = in_root({"dpkg", "--install", "/tmp/zorv.deb"});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const auto listed = in_root({"dpkg", "--listfiles", "zorv"});
  for (const auto& [path, mode] : expected_installed_files())
    EXPECT_THAT(listed.out, HasSubstr("/" + path + "\n"));
  EXPECT_TRUE(fs::exists(root / "etc/ssl/certs/ca-certificates.crt"));

  const auto version = in_root({"zorv", "--version"});
  EXPECT_EQ(version.out, "zorv " ZORV_VERSION "\n");
  EXPECT_EQ(version.status, 0) << version.err;

  // A task sent to a local service: libcurl is opened for the request and libsecret for the
  // keyring lookup (which finds no Secret Service here and falls back to the variable).
  FixedChatService service;
  fs::create_directories(root / "tmp/home/.config/zorv");
  std::ofstream(root / "tmp/home/.config/zorv/config.toml")
      << "provider = \"openai-compatible\"\nproviders = [\"openai-compatible\"]\ndefault_model = \"test-model\"\n"
      << "provider_base_url = \"" << service.base_url() << "\"\ntool_mode = \"deny\"\n";
  const auto task = in_root(
      {"zorv", "--keyring", "--no-tools", "say hello"},
      {{"HOME", "/tmp/home"}, {"CI", "true"}, {"ZORV_OPENAI_COMPAT_API_KEY", "sk-test"}, {"LD_DEBUG", "files"}});
  EXPECT_EQ(task.status, 0);
  EXPECT_THAT(task.out, HasSubstr("hello from a clean root"));
  EXPECT_EQ(service.request_count(), 1u);
  // The loader's trace of the libraries opened with dlopen; "calling init" only once a library
  // and everything it needs have loaded.
  std::string opened;
  for (const auto& line : lines_of(task.err)) {
    if (line.find("dynamically loaded") != std::string::npos || line.find("calling init") != std::string::npos) {
      opened += line + "\n";
    }
  }
  EXPECT_THAT(opened, ContainsRegex(R"(calling init: \S*/libcurl\.so\.4\b)"));
  EXPECT_THAT(opened, ContainsRegex(R"(calling init: \S*/libsecret-1\.so\.0\b)"));
}

} // namespace
} // namespace zorv::test::packaging
