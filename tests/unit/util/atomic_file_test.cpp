/*
 * Tests atomic_file::replace_file, which writes the new content to a temporary file and then
 * renames it onto the target. A hook installed with set_stage_hook_for_testing is called with each
 * stage and the temporary path. Tests use it to inspect the temporary file or to fail the replace
 * partway through. The fixture sets the umask to 022 so default modes are predictable, and it
 * clears the hook afterwards, since both are process-wide.
 */
#include "util/atomic_file.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using atomic_file::FileMode;
using atomic_file::Stage;

// Returns the permission bits, or 07777 when stat fails; no check expects that value, so a missing
// file fails the comparison instead of matching.
mode_t permissions_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// Sorted so listings compare equal regardless of directory iteration order.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Restores the process state the tests change.
class AtomicFileTest : public ::testing::Test {
 protected:
  // umask returns the previous mask, which is kept here for TearDown.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override {
    atomic_file::set_stage_hook_for_testing({});
    ::umask(old_umask_);
  }
  test::TempDir dir_;
  mode_t old_umask_ = 0;
};

// Shorter new content must fully replace the longer old file, and no temporary file may remain in
// the directory.
TEST_F(AtomicFileTest, ReplacesContentAndLeavesNoTemporaryFile) {
  const fs::path target = dir_.write("config.toml", "old content that is longer\n");
  ASSERT_TRUE(atomic_file::replace_file(target, "new\n", FileMode::KeepOrDefault));
  EXPECT_EQ(test::read_file(target), "new\n");
  EXPECT_EQ(entries_of(dir_.path()), std::vector<std::string>{"config.toml"});
}

TEST_F(AtomicFileTest, FailureBeforeRenameKeepsOldFileAndRemovesTemporary) {
  const fs::path target = dir_.write("credentials", R"({"openai":"old"})");
  fs::path seen_temp;
  // Failing at the Written stage stops the replace after the temporary file is complete but before
  // the rename; every other stage passes.
  atomic_file::set_stage_hook_for_testing([&](Stage stage, const fs::path& temp) -> Status {
    if (stage != Stage::Written) return {};
    seen_temp = temp;
    // The new content is complete on disk at this point; only the rename is missing.
    EXPECT_EQ(test::read_file(temp), R"({"openai":"new"})");
    return fail("simulated crash");
  });
  const auto result = atomic_file::replace_file(target, R"({"openai":"new"})", FileMode::OwnerOnly);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "simulated crash");
  EXPECT_EQ(test::read_file(target), R"({"openai":"old"})");
  EXPECT_FALSE(seen_temp.empty());
  EXPECT_FALSE(fs::exists(seen_temp));
  EXPECT_EQ(entries_of(dir_.path()), std::vector<std::string>{"credentials"});
}

// With umask 0 and an old file open to everyone, OwnerOnly must still give 0600 to the temporary
// file at every hook stage and to the result, both when replacing and when creating a file.
TEST_F(AtomicFileTest, OwnerOnlyFileIsPrivateFromCreationEvenWithPermissiveUmask) {
  ::umask(0);
  const fs::path target = dir_.write("credentials", "{}");
  fs::permissions(target, fs::perms::all);  // an old file others could read
  std::vector<mode_t> temp_modes;
  atomic_file::set_stage_hook_for_testing([&](Stage, const fs::path& temp) -> Status {
    temp_modes.push_back(permissions_of(temp));
    return {};
  });
  ASSERT_TRUE(atomic_file::replace_file(target, "{}", FileMode::OwnerOnly));
  // The hook runs twice during one replace, and the temporary file is 0600 both times.
  EXPECT_EQ(temp_modes, (std::vector<mode_t>{0600, 0600}));
  EXPECT_EQ(permissions_of(target), 0600u);

  const fs::path fresh = dir_.path() / "fresh";
  ASSERT_TRUE(atomic_file::replace_file(fresh, "{}", FileMode::OwnerOnly));
  EXPECT_EQ(permissions_of(fresh), 0600u);
}

// KeepOrDefault copies an existing file's mode, 0640 here; a new file gets the umask default,
// which is 0644 under the fixture's 022.
TEST_F(AtomicFileTest, KeepOrDefaultKeepsExistingModeAndUsesUmaskForNewFiles) {
  const fs::path existing = dir_.write("config.toml", "a");
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(atomic_file::replace_file(existing, "b", FileMode::KeepOrDefault));
  EXPECT_EQ(permissions_of(existing), 0640u);

  const fs::path fresh = dir_.path() / "config.work.toml";
  ASSERT_TRUE(atomic_file::replace_file(fresh, "c", FileMode::KeepOrDefault));
  EXPECT_EQ(permissions_of(fresh), 0644u);
}

// Replacing through a link rewrites the link's target and leaves the link itself in place.
TEST_F(AtomicFileTest, WritesThroughSymbolicLinkAndKeepsTheLink) {
  const fs::path real = dir_.write("dotfiles/config.toml", "old");
  const fs::path link = dir_.path() / "config.toml";
  fs::create_symlink(real, link);
  ASSERT_TRUE(atomic_file::replace_file(link, "new", FileMode::KeepOrDefault));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_file(real), "new");
}

// A save never puts a file in the place of a named pipe, a directory or a link to one.
TEST_F(AtomicFileTest, RefusesToReplaceWhatIsNotARegularFile) {
  const fs::path pipe = dir_.path() / "config.toml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path directory = dir_.path() / "settings";
  fs::create_directory(directory);
  const fs::path link = dir_.path() / "link.toml";
  fs::create_symlink(pipe, link);
  // For the link, the error names its resolved target, the pipe's canonical path, rather than the
  // link path.
  for (const auto& [path, shown] : {std::pair{pipe, pipe}, std::pair{directory, directory}, std::pair{link, fs::canonical(pipe)}}) {
    SCOPED_TRACE(path.string());
    const auto result = atomic_file::replace_file(path, "x", FileMode::KeepOrDefault);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "cannot replace " + shown.string() + ": not a regular file");
  }
  // Each refused path is left as it was, and nothing else appears in the directory.
  EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(entries_of(dir_.path()), (std::vector<std::string>{"config.toml", "link.toml", "settings"}));
}

// The system's error text is carried into the message.
TEST_F(AtomicFileTest, MissingDirectoryFailsWithTheReason) {
  const auto result = atomic_file::replace_file(dir_.path() / "absent" / "config.toml", "x", FileMode::KeepOrDefault);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("No such file or directory"), std::string::npos) << result.error().message;
}

}  // namespace
}  // namespace zorv
