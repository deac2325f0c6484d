/*
 * Checks plan_for, which turns writable trees and protected paths into a Plan of bind mounts. The
 * files live in a temporary home. Each plan is rendered as lines relative to the temporary
 * directory, each marked read-only or pinned, so a case can state its expected binds in order. A
 * protected path that lies outside every tree, does not exist, or equals the tree gives an empty
 * plan, and any non-empty plan must carry a uid map.
 */
#include "util/sandbox_mounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace zorv::sandbox::mounts {
namespace {

namespace fs = std::filesystem;

// lexically_relative works on path text alone, so the lines do not depend on where the temporary
// directory lives.
std::vector<std::string> described(const Plan& plan, const fs::path& base) {
  std::vector<std::string> lines;
  for (const Bind& bind : plan.binds) {
    lines.push_back((bind.read_only ? "read-only " : "pinned ") + fs::path(bind.path).lexically_relative(base).string());
  }
  return lines;
}

// Each protected path inside a writable tree is made read-only, and every directory between
// the tree and it is pinned, so that renaming a parent cannot swap it out.
TEST(SandboxMountPlan, PinsTheWayToEachProtectedPathInsideAWritableTree) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  dir.write("home/.git/config", "");
  fs::create_directories(home / ".git/hooks");
  dir.write("home/.config/zorv/config.toml", "");
  fs::create_directories(dir.path() / "outside/zorv");

  const struct {
    std::string name;
    std::vector<fs::path> trees;
    std::vector<fs::path> protected_paths;
    std::vector<std::string> expected;
  } cases[] = {
      {"a repository at the top of the tree",
       {home},
       {home / ".git/config", home / ".git/hooks"},
       {"pinned home/.git", "read-only home/.git/config", "read-only home/.git/hooks"}},
      {"zorv's folder deeper in the tree", {home}, {home / ".config/zorv"}, {"pinned home/.config", "read-only home/.config/zorv"}},
      {"a protected path outside every tree", {home}, {dir.path() / "outside/zorv"}, {}},
      {"a protected path that does not exist", {home}, {home / ".local/share/zorv"}, {}},
      {"the tree itself is not a path beneath it", {home}, {home}, {}},
  };
  // In the first case both protected paths lie under .git, yet .git is pinned only once, and the
  // tree itself is never pinned.
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const Plan plan = plan_for(each.trees, each.protected_paths);
    EXPECT_EQ(described(plan, dir.path()), each.expected);
    EXPECT_EQ(plan.empty(), each.expected.empty());
    if (!plan.empty()) {
      // Only a plan with binds is required to carry a uid map.
      EXPECT_FALSE(plan.uid_map.empty());
    }
  }
}

}  // namespace
}  // namespace zorv::sandbox::mounts
