/*
 * Tests path_guard. resolve_path makes paths absolute, following symlinks where parts exist and
 * normalising lexically where they do not. check_path refuses empty paths, null bytes, URL-encoded
 * traversal, system directories and the program's own settings and credentials directories, and
 * check_write_path adds refusals for sensitive names. secret_name names the secret-file pattern a
 * path matches. truncate_output and BoundedOutput cut text at 65536 bytes on character boundaries.
 * The fixture runs each test in a fresh directory with HOME pointing at another one.
 */
#include "tools/path_guard.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zorv::tools {
namespace {

namespace fs = std::filesystem;

// Runs each test inside its own temporary directory, with zorv's own directories inside a
// temporary home.
class PathGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    // With both XDG variables unset, the settings and data directories fall under HOME/.config and
    // HOME/.local/share, which the settings test depends on.
    env_.set("HOME", home_.path().string()).unset("XDG_CONFIG_HOME").unset("XDG_DATA_HOME");
  }
  // Restores the working directory before the TempDir members are destroyed, so neither removal
  // deletes the process's current directory.
  void TearDown() override { fs::current_path(old_cwd_); }

  // Maps success to "(allowed)" so allowed and refused paths sit in one table of strings.
  std::string error_of(const Status& status) { return status ? std::string("(allowed)") : status.error().message; }

  test::TempDir dir_;
  test::TempDir home_;
  test::ScopedEnv env_;
  fs::path old_cwd_;
};

TEST_F(PathGuardTest, ResolvesExistingAndMissingPaths) {
  fs::create_directories(dir_.path() / "sub");
  fs::create_symlink(dir_.path() / "sub", dir_.path() / "link");
  struct Case {
    std::string path;
    fs::path expected;
  };
  const fs::path cwd = dir_.path();
  // "link/new.txt" shows an existing parent is resolved through the symlink and the missing last
  // name appended, and "sub/new/" loses its trailing slash. In
  // "/nonexistent-zorv/../../../etc/x/y", the ".." above the root stays at "/", giving "/etc/x/y".
  const Case cases[] = {
      {"sub", cwd / "sub"},
      {"./sub/../sub/.", cwd / "sub"},
      {"link", cwd / "sub"},
      {"link/new.txt", cwd / "sub" / "new.txt"},
      {"new.txt", cwd / "new.txt"},
      {"sub/new/", cwd / "sub" / "new"},
      // Neither the path nor its parent exists: normalised without the file system.
      {"missing/deeper/../x.txt", cwd / "missing" / "x.txt"},
      {"/nonexistent-zorv/a/./b/../c", "/nonexistent-zorv/a/c"},
      {"/nonexistent-zorv/../../../etc/x/y", "/etc/x/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto resolved = resolve_path(c.path);
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(*resolved, c.expected);
  }
}

TEST_F(PathGuardTest, ResolvesAgainstAGivenBase) {
  fs::create_directories(dir_.path() / "repo" / "src");
  // The given base replaces the current directory for relative paths, and an absolute path ignores
  // it.
  auto resolved = resolve_path("src/../README", dir_.path() / "repo");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, dir_.path() / "repo" / "README");
  auto absolute = resolve_path("/nonexistent-zorv/x", dir_.path() / "repo");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(*absolute, "/nonexistent-zorv/x");
}

TEST_F(PathGuardTest, ADanglingLinkResolvesToItsTarget) {
  // The link's target does not exist, yet it is still followed, so check_path judges /etc and not
  // the temporary directory the link lives in.
  fs::create_symlink("/etc/zorv-not-there", dir_.path() / "innocent.txt");
  auto resolved = resolve_path("innocent.txt");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, "/etc/zorv-not-there");
  EXPECT_EQ(error_of(check_path("innocent.txt")), "Access to system-critical path is blocked: /etc");
}

TEST_F(PathGuardTest, FailsWhenTheCurrentDirectoryIsGone) {
  const fs::path doomed = dir_.path() / "doomed";
  fs::create_directory(doomed);
  fs::current_path(doomed);
  // Removing the directory the process stands in makes the current directory unreadable. The
  // expected message appends the OS error text and its number.
  fs::remove(doomed);
  auto resolved = resolve_path("x");
  // Moves back into the live directory before the assertions.
  fs::current_path(dir_.path());
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message, "Failed to get current directory: No such file or directory (os error 2)");
}

TEST(NormalizeLexically, Samples) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/./b/../c", "a/c"},      {"../..", "../.."},   {"../a/../../b", "../../b"}, {"a/..", "."},
      {"", "."},                  {"/..", "/"},         {"/../usr/bin", "/usr/bin"}, {"/a/b/../../..", "/"},
      {"a//b/", "a/b"},           {"./../x", "../x"},
  };
  for (const auto& [input, expected] : cases) {
    // Leading ".." in a relative path are kept, while ".." right after the root is dropped, and an
    // empty result becomes ".". For "../a/../../b", a cancels with the next "..", and the last
    // ".." has nothing to cancel, giving "../../b".
    EXPECT_EQ(normalize_lexically(input), fs::path(expected)) << input;
  }
}

TEST_F(PathGuardTest, CheckPathRefusals) {
  // Makes the relative "usrlocal" case name an existing directory inside the test directory.
  fs::create_directories(dir_.path() / "usrlocal");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"", "Path must not be empty"},
      {"   \t", "Path must not be empty"},
      {std::string("a\0b", 3), "Path contains null byte — blocked for safety"},
      {"..%2fetc/passwd", "Path contains URL-encoded traversal — blocked for safety"},
      {"a/%2F..", "Path contains URL-encoded traversal — blocked for safety"},
      {"..%5Cwindows", "Path contains URL-encoded traversal — blocked for safety"},
      {"x%5c..", "Path contains URL-encoded traversal — blocked for safety"},
      {"/usr/bin/x", "Access to system-critical path is blocked: /usr"},
      {"/usr", "Access to system-critical path is blocked: /usr"},
      {"/USR/Bin/x", "Access to system-critical path is blocked: /usr"},
      {"/etc/passwd", "Access to system-critical path is blocked: /etc"},
      {"/proc/self/environ", "Access to system-critical path is blocked: /proc"},
      {"/lib64/zorv-missing/x", "Access to system-critical path is blocked: /lib64"},
      {"/sys/x", "Access to system-critical path is blocked: /sys"},
      {"/dev/null", "Access to system-critical path is blocked: /dev"},
      {"/nonexistent-zorv/../boot/grub", "Access to system-critical path is blocked: /boot"},
      {"/usrlocal/x", "(allowed)"},
      {"/libfoo", "(allowed)"},
      {"usrlocal", "(allowed)"},
      {"/", "(allowed)"},
      {"/tmp/anything", "(allowed)"},
      {"%2e%2e/x", "(allowed)"},
      {".env", "(allowed)"},
      {".ssh/id_rsa", "(allowed)"},
  };
  for (const auto& c : cases) {
    // System prefixes match whole components in any letter case ("/USR" is refused, "/usrlocal"
    // and "/libfoo" are not), and the path is normalised first, as "/boot" shows. Only encoded
    // slashes and backslashes count as traversal, so "%2e%2e" passes. Secret names such as .env
    // are not refused for reading.
    EXPECT_EQ(error_of(check_path(c.path)), c.error) << c.path;
  }
}

TEST_F(PathGuardTest, ClimbingIntoASystemDirectoryIsRefused) {
  // The current directory's depth decides how many ".." reach the root.
  std::string up;
  for (const auto& part : dir_.path().relative_path()) {
    (void)part;
    // One "../" per component of the absolute current directory, so a directory like /tmp/abc
    // gives "../../" and the climb ends at the root.
    up += "../";
  }
  EXPECT_EQ(error_of(check_path(up + "usr/share")), "Access to system-critical path is blocked: /usr");
  EXPECT_EQ(error_of(check_path(up + "usrshare-zorv")), "(allowed)");
}

TEST_F(PathGuardTest, ZorvsOwnSettingsAndCredentialsAreRefused) {
  const fs::path config = home_.path() / ".config" / "zorv";
  const fs::path data = home_.path() / ".local" / "share" / "zorv";
  fs::create_directories(config);
  // The symlink's target file does not exist; refusing it shows the check resolves the link even
  // when the target is missing.
  fs::create_symlink(config / "config.toml", dir_.path() / "settings-link");
  const std::string settings = "Access to zorv's own settings is blocked for safety: " + config.string();
  const std::string keys = "Access to zorv's own credentials is blocked for safety: " + data.string();
  struct Case {
    std::string path;
    std::string error;
  };
  // The message names the guarded directory, not the file. A temporary file inside the data
  // directory is refused too, while "zorvish" and the bare parent ".local/share" are allowed
  // because matching is by whole component.
  const Case cases[] = {
      {config.string(), settings},
      {(config / "config.toml").string(), settings},
      {(config / "config.work.toml").string(), settings},
      {"settings-link", settings},
      {(data / "credentials").string(), keys},
      {(data / ".credentials.tmp-1").string(), keys},
      {(home_.path() / ".config" / "zorvish").string(), "(allowed)"},
      {(home_.path() / ".local" / "share").string(), "(allowed)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(check_path(c.path)), c.error) << c.path;
    // Writing is refused the same way (or for the same reason first).
    EXPECT_EQ(error_of(check_write_path(c.path)), c.error) << c.path;
  }

  // The new settings directory is refused through a relative path and the old HOME one becomes
  // allowed, so the variable is read on each call and not once.
  env_.set("XDG_CONFIG_HOME", (dir_.path() / "xdg").string());
  EXPECT_EQ(error_of(check_path("xdg/zorv/config.toml")),
            "Access to zorv's own settings is blocked for safety: " + (dir_.path() / "xdg" / "zorv").string());
  EXPECT_EQ(error_of(check_path(config.string())), "(allowed)");
}

TEST_F(PathGuardTest, CheckWritePathRefusesSensitiveNames) {
  struct Case {
    std::string path;
    std::string error;
  };
  // "contains" checks reach into longer names: ".envrc" and "prod.env" count as .env. Yet ".ENV"
  // is allowed for writing even though secret_name matches it, and the refusal message repeats the
  // path as given.
  const Case cases[] = {
      {".env", "Write to sensitive path is blocked: .env (contains .env)"},
      {"app/prod.env", "Write to sensitive path is blocked: app/prod.env (contains .env)"},
      {".envrc", "Write to sensitive path is blocked: .envrc (contains .env)"},
      {".ssh/authorized_keys", "Write to sensitive path is blocked: .ssh/authorized_keys (contains .ssh)"},
      {"x/.aws/credentials", "Write to sensitive path is blocked: x/.aws/credentials (contains .aws)"},
      {".git/config", "Write to sensitive path is blocked: .git/config (contains .git/config)"},
      {".gitconfig", "Write to sensitive path is blocked: .gitconfig (contains .gitconfig)"},
      {".gnupg/x", "Write to sensitive path is blocked: .gnupg/x (contains .gnupg)"},
      {".npmrc", "Write to sensitive path is blocked: .npmrc (contains .npmrc)"},
      {".git/hooks/pre-commit", "Write to sensitive path is blocked: .git/hooks/pre-commit (contains .git/hooks)"},
      {"sub/.git/hooks/post-checkout",
       "Write to sensitive path is blocked: sub/.git/hooks/post-checkout (contains .git/hooks)"},
      {"hooks-link/pre-push", "Write to sensitive path is blocked: hooks-link/pre-push (contains .git/hooks)"},
      {"/etc/hosts", "Access to system-critical path is blocked: /etc"},
      {"", "Path must not be empty"},
      {".ENV", "(allowed)"},
      {"notes.txt", "(allowed)"},
      {"environment.txt", "(allowed)"},
      {".git/HEAD", "(allowed)"},
      {"hooks/pre-commit", "(allowed)"},
      {".githooks/pre-commit", "(allowed)"},
  };
  fs::create_directories(dir_.path() / ".git" / "hooks");
  // "hooks-link/pre-push" is refused only through this directory symlink, so write checks judge
  // the resolved path.
  fs::create_directory_symlink(dir_.path() / ".git" / "hooks", dir_.path() / "hooks-link");
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(check_write_path(c.path)), c.error) << c.path;
  }
}

TEST_F(PathGuardTest, SecretNamesMatchWholeComponentsOfTheResolvedPath) {
  fs::create_directories(home_.path() / ".ssh");
  fs::create_symlink(home_.path() / ".ssh" / "id_ed25519", dir_.path() / "innocent.txt");
  fs::create_symlink(home_.path() / ".ssh", dir_.path() / "keys");
  struct Case {
    std::string path;
    std::optional<std::string_view> name;
  };
  // The result is the pattern that matched or nullopt. Matching uses the resolved path, so
  // "innocent.txt" is caught by its target's name and "keys/..." by the .ssh directory, while
  // ".env.example", ".env.sample" and "id_rsa.pub" are excluded.
  const Case cases[] = {
      {".env", ".env"},
      {"app/.env", ".env"},
      {".ENV", ".env"},
      {".env.local", ".env.*"},
      {"config/.env.production", ".env.*"},
      {"prod.env", "*.env"},
      {".envrc", ".envrc"},
      {".env.example", std::nullopt},
      {".env.sample", std::nullopt},
      {".environment", std::nullopt},
      {"environment.txt", std::nullopt},
      {"my.envy", std::nullopt},
      {"innocent.txt", "id_ed25519"},
      {"keys/config", ".ssh"},
      {"keys/id_ed25519.pub", ".ssh"},
      {"deploy/id_rsa", "id_rsa"},
      {"deploy/id_ecdsa_sk", "id_ecdsa_sk"},
      {"deploy/id_rsa.pub", std::nullopt},
      {"deploy/id_rsa_backup", std::nullopt},
      {"certs/server.pem", "*.pem"},
      {"certs/SERVER.KEY", "*.key"},
      {"certs/client.p12", "*.p12"},
      {".pem", std::nullopt},
      {"docs/keys.md", std::nullopt},
      {".git/config", ".git/config"},
      {".git/HEAD", std::nullopt},
      {"git/config", std::nullopt},
      {".config/gh/hosts.yml", ".config/gh"},
      {".config/ghost/x", std::nullopt},
      {"x/.config/gcloud/credentials.db", ".config/gcloud"},
      {".aws/credentials", ".aws"},
      {".awsome/notes", std::nullopt},
      {".git-credentials", ".git-credentials"},
      {".pgpass", ".pgpass"},
      {".vault-token", ".vault-token"},
      {".ssh-notes.txt", std::nullopt},
      {"README.md", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secret_name(c.path), c.name) << c.path;
  }
}

TEST(TruncateOutput, LimitAndCharacterBoundary) {
  EXPECT_EQ(truncate_output(""), "");
  // Exactly 65536 bytes passes untouched; the marker appears only from 65537.
  const std::string exact(65536, 'a');
  EXPECT_EQ(truncate_output(exact), exact);
  const std::string over = exact + "b";
  EXPECT_EQ(truncate_output(over), exact + "\n\n[truncated — 65537 bytes total, showing first 65536]");
  // A two-byte character across the cut is left out whole.
  const std::string split = std::string(65535, 'a') + "é" + "zz";
  // The two-byte character occupies bytes 65535 and 65536 of the input. Keeping it would need
  // 65537 bytes, so it is dropped; the total is 65535 + 2 + 2 = 65539.
  EXPECT_EQ(truncate_output(split), std::string(65535, 'a') + "\n\n[truncated — 65539 bytes total, showing first 65536]");
  // A character that ends exactly at the cut is kept.
  const std::string ends = std::string(65534, 'a') + "é" + "z";
  // 65534 + 2 = 65536 bytes, so the character fits exactly and stays.
  EXPECT_EQ(truncate_output(ends), std::string(65534, 'a') + "é" + "\n\n[truncated — 65537 bytes total, showing first 65536]");
}

TEST(BoundedOutput, MatchesTruncateOutputForAnySplit) {
  const std::string texts[] = {
      "",
      "short",
      std::string(65536, 'x'),
      std::string(65537, 'x'),
      std::string(65535, 'a') + "€" + std::string(10, 'b'),
      std::string(65534, 'a') + "€" + std::string(10, 'b'),
      std::string(200000, 'y'),
  };
  for (const auto& text : texts) {
    // Piece sizes from one byte to the whole text, so a multi-byte character is split across
    // appends at different offsets. The result must still match truncating the joined text.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}, text.size() + 1}) {
      // One-byte pieces are skipped for the 200000-byte text to keep the run short.
      if (piece == 1 && text.size() > 70000) continue;
      BoundedOutput output;
      for (std::size_t pos = 0; pos < text.size(); pos += piece) {
        output.append(std::string_view(text).substr(pos, piece));
      }
      // total_bytes counts every byte appended, including those beyond the limit.
      EXPECT_EQ(output.total_bytes(), text.size());
      EXPECT_EQ(output.result(), truncate_output(text)) << "size " << text.size() << " piece " << piece;
    }
  }
}

TEST(BoundedOutput, AppendingAnotherCollectorEqualsAppendingItsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"head ", "tail"},
      {std::string(70000, 'o'), std::string(70000, 'e')},
      {std::string(30000, 'o'), std::string(70000, 'e')},
      {std::string(65535, 'o'), "é" + std::string(100, 'e')},
      {"", std::string(65537, 'e')},
  };
  for (const auto& [first, second] : cases) {
    BoundedOutput a, b;
    a.append(first);
    b.append(second);
    // Merging keeps the combined total even when the first part already passed the limit. For the
    // 70000 + 70000 case, the total is 140000 and the text is the first 65536 'o's.
    a.append(b);
    EXPECT_EQ(a.total_bytes(), first.size() + second.size());
    EXPECT_EQ(a.result(), truncate_output(first + second));
  }
}

}  // namespace
}  // namespace zorv::tools
