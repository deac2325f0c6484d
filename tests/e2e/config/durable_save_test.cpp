// Saved settings survive a crash: the real binary, traced with strace, flushes each temporary
// file to disk before renaming it over the file it replaces. Without the flush a crash right
// after the rename can leave an empty file in its place.

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zorv {
namespace {

using test::RunSpec;
using test::ZorvHome;

std::optional<std::string> find_on_path(const std::string& name) {
  const char* directories = ::getenv("PATH");
  std::stringstream path(directories != nullptr ? directories : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// One renamed temporary file and whether its descriptor was flushed before the rename.
struct Save {
  std::string temporary;
  bool flushed_before_rename;
};

// Reads an strace log (-f, one line per call, "PID call(args) = result") into the saves it shows.
std::vector<Save> saves_in(const std::string& log) {
  static const std::regex opened(R"re(^(\d+)\s+openat\([^,]+, "([^"]*\.tmp-[^"]*)".* = (\d+)$)re");
  static const std::regex flushed(R"re(^(\d+)\s+f(?:data)?sync\((\d+)\)\s+= 0$)re");
  static const std::regex closed(R"re(^(\d+)\s+close\((\d+)\))re");
  static const std::regex renamed(R"re(^(\d+)\s+rename(?:at2?)?\((?:[^,]+, )?"([^"]*\.tmp-[^"]*)", )re");
  std::map<std::string, std::string> open_files;  // "pid:fd" -> temporary path
  std::set<std::string> flushed_files;
  std::vector<Save> saves;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, opened)) {
      open_files[m[1].str() + ":" + m[3].str()] = m[2].str();
    } else if (std::regex_search(line, m, flushed)) {
      if (auto it = open_files.find(m[1].str() + ":" + m[2].str()); it != open_files.end()) {
        flushed_files.insert(it->second);
      }
    } else if (std::regex_search(line, m, closed)) {
      open_files.erase(m[1].str() + ":" + m[2].str());
    } else if (std::regex_search(line, m, renamed)) {
      saves.push_back({m[2].str(), flushed_files.contains(m[2].str())});
    }
  }
  return saves;
}

TEST(DurableSave, TemporaryFilesAreFlushedBeforeTheyReplaceTheSettings) {
  const auto strace = find_on_path("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it): not checked";
  ZorvHome home;
  const std::string log_path = (home.home() / "strace.log").string();
  RunSpec invocation;
  const auto probe = test::run_process(*strace, {"-o", "/dev/null", "true"}, home.environment(), invocation);
  if (probe.status != 0) GTEST_SKIP() << "strace cannot trace here (ptrace is not allowed): " << probe.err;

  auto traced = home.environment();
  // LeakSanitizer cannot run under ptrace; a sanitized build would fail on that alone.
  traced["ASAN_OPTIONS"] = traced.contains("ASAN_OPTIONS") ? traced["ASAN_OPTIONS"] + ":detect_leaks=0" : "detect_leaks=0";
  const auto result =
      test::run_process(*strace,
                        {"-f", "-qq", "-o", log_path, "-e", "trace=openat,close,fsync,fdatasync,rename,renameat,renameat2",
                         test::zorv_binary(), "profile", "create", "work"},
                        traced, invocation);
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(result.out.ends_with("Profile 'work' created.\n")) << result.out;

  const auto saves = saves_in(test::read_file(log_path));
  // The new profile's file and the settings that list it.
  ASSERT_FALSE(saves.empty()) << test::read_file(log_path);
  for (const auto& save : saves) {
    EXPECT_TRUE(save.flushed_before_rename) << save.temporary << " was renamed before it was flushed:\n"
                                            << test::read_file(log_path);
  }
}

}  // namespace
}  // namespace zorv
