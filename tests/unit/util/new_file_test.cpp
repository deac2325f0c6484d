/*
 * Checks that new_file::create_exclusive writes a file only where nothing exists yet. A second
 * call on the same path fails with the system's reason and leaves the first content alone, a
 * dangling symbolic link is refused without creating its target, and a missing parent directory is
 * reported rather than made.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"
#include "util/new_file.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

TEST(CreateExclusive, NeverReplacesWhatIsThere) {
  test::TempDir dir;
  const fs::path fresh = dir.path() / "task.md";
  ASSERT_TRUE(new_file::create_exclusive(fresh, "content\n"));
  EXPECT_EQ(test::read_file(fresh), "content\n");

  auto again = new_file::create_exclusive(fresh, "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "File exists (os error 17)");
  EXPECT_EQ(test::read_file(fresh), "content\n");

  // A dangling link is not followed to create its target.
  const fs::path link = dir.path() / "link.md";
  fs::create_symlink(dir.path() / "target.md", link);
  EXPECT_FALSE(new_file::create_exclusive(link, "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "target.md"));

  auto no_dir = new_file::create_exclusive(dir.path() / "missing" / "t.md", "x");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message, "No such file or directory (os error 2)");
}

} // namespace
} // namespace zorv
