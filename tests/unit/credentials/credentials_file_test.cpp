/*
 * Tests the file-backed credential store by pointing XDG_DATA_HOME at a fresh temporary directory,
 * so credentials_path() resolves to <temp>/zorv/credentials, and then driving save_api_key,
 * get_api_key, load_credentials and key_status against that file. A stage hook installed through
 * atomic_file watches or aborts stages of each write, and forked processes save at the same time,
 * which checks that saves are private, atomic and locked. Reads treat any content that is not a
 * flat JSON object of strings as holding no keys, while saves refuse to replace such content. A
 * derived fixture also clears the provider key variables, so env_api_key and key_status see only
 * what each test sets.
 */
#include "credentials/credentials_file.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "credentials/accounts.h"
#include "credentials/api_keys.h"
#include "support/temp_home.h"
#include "util/atomic_file.h"

namespace zorv::credentials {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Returns all twelve permission bits of path, including setuid, setgid and sticky. If stat fails
// it returns every bit set, a value no assertion here expects, so a missing file fails the
// comparison.
mode_t permissions_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  // Masking with 07777 drops the file-type bits of st_mode, so a regular file created with mode
  // 0600 compares equal to 0600u.
  return st.st_mode & 07777;
}

// Points the data directory at a fresh temporary directory for each test.
class CredentialsFileTest : public ::testing::Test {
 protected:
  // The overwrite flag 1 replaces any inherited value, so credentials_path() always lands inside
  // this test's own directory.
  void SetUp() override { ::setenv("XDG_DATA_HOME", temp_.path().c_str(), 1); }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    // The hook captures a test's locals by reference, so it must be cleared before the next test
    // saves anything.
    atomic_file::set_stage_hook_for_testing({});
  }
  fs::path file() const { return temp_.path() / "zorv" / "credentials"; }
  // Writes raw bytes at the credentials location without going through save_api_key, so tests can
  // plant malformed or hand-made content.
  void write_file(const std::string& content) const { temp_.write("zorv/credentials", content); }

  // Constructed with the fixture, before SetUp runs, so its path already exists when XDG_DATA_HOME
  // is set.
  test::TempDir temp_;
};

TEST_F(CredentialsFileTest, PathFollowsXdgDataHome) { EXPECT_EQ(credentials_path(), file()); }

// A save killed before its rename leaves a temporary copy of the keys; the next save, holding
// the lock, removes it and touches nothing else.
TEST_F(CredentialsFileTest, SaveRemovesTemporaryFilesOfKilledSaves) {
  write_file("{}");
  const fs::path dir = file().parent_path();
  // A leftover that matches the credentials temporary-name pattern and still holds a stale key;
  // the save must delete it.
  temp_.write("zorv/.credentials.tmp-a1b2c3", "{\"openai\":\"sk-old\"}");
  // Same suffix but a different base name, so it belongs to another file and must survive.
  temp_.write("zorv/.other.tmp-a1b2c3", "kept");
  // A symlink whose name matches the pattern; the save must leave the link itself in place and its
  // target unchanged.
  fs::create_symlink(dir / ".other.tmp-a1b2c3", dir / ".credentials.tmp-link");
  ASSERT_TRUE(save_api_key("openai", "sk-new", KeyStore::File));
  EXPECT_FALSE(fs::exists(dir / ".credentials.tmp-a1b2c3"));
  EXPECT_TRUE(fs::is_symlink(dir / ".credentials.tmp-link"));
  EXPECT_EQ(read_file(dir / ".other.tmp-a1b2c3"), "kept");
  // The new key reads back, so clearing the leftovers did not disturb the real file.
  EXPECT_EQ(get_api_key("openai", KeyStore::File), "sk-new");
}

TEST_F(CredentialsFileTest, MissingFileFindsNothingAndCreatesNothing) {
  // With no file at all, the lookup reports the not-found message rather than a read error.
  const auto key = get_api_key("openai", KeyStore::File);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message, "No API key found for account");
  EXPECT_EQ(load_credentials(), CredentialMap{});
  // Neither lookup creates the zorv directory, so reading has no effect on disk.
  EXPECT_FALSE(fs::exists(temp_.path() / "zorv"));
}

TEST_F(CredentialsFileTest, ContentThatIsNotAnObjectOfStringsReadsAsEmpty) {
  // The cases are an array, a number value, a null beside a valid key, text that is not JSON,
  // empty content, a bare string, and a number beyond double range. One bad value discards even
  // the valid "openai" entry.
  for (const char* content : {"[\"openai\", \"sk-1\"]", "{\"openai\": 42}", "{\"openai\": \"sk-1\", \"x\": null}",
                              "not json", "", "\"sk-1\"",
                              "{\"openai\": \"sk-1\", \"x\": 1e400}"}) {
    write_file(content);
    EXPECT_EQ(load_credentials(), CredentialMap{}) << content;
    EXPECT_EQ(get_api_key("openai", KeyStore::File).error().message, "No API key found for account") << content;
  }
  // Duplicate keys parse, and the last occurrence wins, so the lookup gives "last".
  write_file(R"({"openai": "first", "openai": "last"})");
  EXPECT_EQ(get_api_key("openai", KeyStore::File), "last");
}

TEST_F(CredentialsFileTest, InvalidUtf8IsAReadError) {
  // A lone 0xff byte is not valid UTF-8. Unlike the malformed shapes above, this surfaces as a
  // read failure with at least one cause, not as an empty map.
  write_file("{\"openai\": \"\xff\"}");
  const auto key = get_api_key("openai", KeyStore::File);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message, "Failed to read credentials file");
  EXPECT_FALSE(key.error().causes.empty());
}

TEST_F(CredentialsFileTest, SavesCompactJsonWithOwnerOnlyMode) {
  // umask is process-wide, so the previous mask is kept and restored before the assertions.
  const mode_t old_umask = ::umask(0);
  // Every stage of the write must already be private, even with a umask that hides nothing.
  std::vector<mode_t> temp_modes;
  // Records the temporary file's mode at each stage and returns success, so the writes go on as
  // normal.
  atomic_file::set_stage_hook_for_testing([&](atomic_file::Stage, const fs::path& temp) -> Status {
    temp_modes.push_back(permissions_of(temp));
    return {};
  });
  // provider_account folds "OpenAI" to "openai", and that becomes the stored key.
  ASSERT_TRUE(save_api_key(provider_account("OpenAI"), "sk-one", KeyStore::File));
  // profile_account gives "work:openai". The spaces around the key are stored verbatim, not
  // trimmed.
  ASSERT_TRUE(save_api_key(profile_account("work", "openai"), " sk-two ", KeyStore::File));
  ::umask(old_umask);
  // The file is compact JSON with no whitespace between tokens.
  EXPECT_EQ(read_file(file()), R"({"openai":"sk-one","work:openai":" sk-two "})");
  EXPECT_EQ(permissions_of(file()), 0600u);
  // Four stages are recorded across the two saves, and every one sees 0600.
  EXPECT_EQ(temp_modes, (std::vector<mode_t>{0600, 0600, 0600, 0600}));

  // Saving an existing account replaces only its value; the other entry is kept.
  ASSERT_TRUE(save_api_key("openai", "sk-three", KeyStore::File));
  EXPECT_EQ(read_file(file()), R"({"openai":"sk-three","work:openai":" sk-two "})");
  EXPECT_EQ(get_api_key("work:openai", KeyStore::File), " sk-two ");
}

TEST_F(CredentialsFileTest, UnparsableFileIsNeverOverwritten) {
  // The contents are truncated JSON, an array and a nested object, each holding a key-like string.
  for (const std::string content : {"{\"openai\": \"sk-secret-1\",", "[\"sk-secret-1\"]", "{\"a\": {\"b\": \"sk-secret-1\"}}"}) {
    write_file(content);
    // The save fails rather than replacing content it cannot read, and the file stays
    // byte-for-byte the same.
    const auto saved = save_api_key("anthropic", "sk-new", KeyStore::File);
    ASSERT_FALSE(saved) << content;
    // The message names the file's path, so the user knows which file to repair.
    EXPECT_NE(saved.error().message.find(file().string()), std::string::npos) << saved.error().message;
    EXPECT_EQ(read_file(file()), content);
    // The reason points at the problem without quoting what may be a key.
    for (const auto& cause : saved.error().causes) EXPECT_EQ(cause.find("sk-secret"), std::string::npos) << cause;
  }
}

TEST_F(CredentialsFileTest, InterruptedSaveKeepsTheOldKeys) {
  write_file(R"({"openai":"sk-old"})");
  atomic_file::set_stage_hook_for_testing([](atomic_file::Stage stage, const fs::path&) -> Status {
    // Fails at the Written stage. The real file still holds the old key afterwards, so the
    // temporary copy never replaced it.
    if (stage == atomic_file::Stage::Written) return fail("simulated crash");
    return {};
  });
  const auto saved = save_api_key("openai", "sk-new", KeyStore::File);
  ASSERT_FALSE(saved);
  // The hook's own failure is reported under the generic write message.
  EXPECT_EQ(saved.error().message, "Failed to write credentials file");
  EXPECT_EQ(read_file(file()), R"({"openai":"sk-old"})");
  // No temporary file is left behind; only the lock file that guards saves stays beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  // Sorting makes the comparison independent of directory iteration order.
  EXPECT_EQ(names, (std::vector<std::string>{".credentials.lock", "credentials"}));
}

TEST_F(CredentialsFileTest, SavingCreatesAPrivateDirectory) {
  ASSERT_TRUE(save_api_key("openai", "sk-one", KeyStore::File));
  // The directory is created owner-only (0700) with whatever umask the process inherited.
  EXPECT_EQ(permissions_of(file().parent_path()), 0700u);
}

// Processes saving keys at the same time each read, edit and rewrite the whole file: without
// a lock between them, one rewrite drops the key another has just added.
TEST_F(CredentialsFileTest, ConcurrentSavesKeepEveryKey) {
  // Each of the sixteen children saves a distinct account, so a lost update shows as a missing
  // account.
  constexpr int kProcesses = 16;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child reports through its exit status. It leaves with _exit, which skips the exit
      // handlers inherited from the parent's test framework.
      const bool saved = save_api_key(fmt::format("account-{}", i), fmt::format("sk-{}", i), KeyStore::File).has_value();
      ::_exit(saved ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed or whose save failed fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Every child has been reaped by now, so the file holds their combined final state.
  const auto accounts = load_credentials();
  ASSERT_TRUE(accounts);
  for (int i = 0; i < kProcesses; ++i) {
    const auto it = accounts->find(fmt::format("account-{}", i));
    EXPECT_TRUE(it != accounts->end() && it->second == fmt::format("sk-{}", i)) << i;
  }
}

TEST_F(CredentialsFileTest, KeyThatIsNotUtf8IsNotStoredMangled) {
  // The byte 0xff cannot be written as a JSON string, so serialization fails before anything is
  // written.
  const auto saved = save_api_key("openai", "sk-\xff", KeyStore::File);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Failed to serialize credentials file");
  // Not even an empty file is created.
  EXPECT_FALSE(fs::exists(file()));
}

// Clears every provider key variable the tests touch.
class KeyEnvironmentTest : public CredentialsFileTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, so XDG_DATA_HOME is already redirected.
    CredentialsFileTest::SetUp();
    // Clears inherited values so that a key from the developer's shell cannot change the results.
    for (const char* name : kVariables) ::unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
    // Mirrors SetUp in reverse order: variables first, then the base teardown.
    CredentialsFileTest::TearDown();
  }
  // Every variable that any test in this fixture sets, so each test starts and ends without them.
  static constexpr const char* kVariables[] = {"ANTHROPIC_API_KEY", "CLAUDE_API_KEY", "KIMI_API_KEY",
                                                 "MOONSHOT_API_KEY", "OPENAI_API_KEY"};
};

TEST_F(KeyEnvironmentTest, FirstUsableVariableWins) {
  ::setenv("ANTHROPIC_API_KEY", "  \t", 1);
  ::setenv("CLAUDE_API_KEY", " sk-ant ", 1);
  // "Claude" is an alias. An ANTHROPIC_API_KEY holding only whitespace is passed over in favour of
  // CLAUDE_API_KEY, whose value comes back with its spaces intact.
  EXPECT_EQ(env_api_key("Claude"), " sk-ant ");
  ::setenv("ANTHROPIC_API_KEY", "\xff\xfe", 1);
  // A value that is not valid UTF-8 is skipped in the same way.
  EXPECT_EQ(env_api_key("anthropic"), " sk-ant ");

  ::setenv("KIMI_API_KEY", "kimi", 1);
  ::setenv("MOONSHOT_API_KEY", "moon", 1);
  // With both set, KIMI_API_KEY wins over MOONSHOT_API_KEY.
  EXPECT_EQ(env_api_key("kimi"), "kimi");

  ::setenv("OPENAI_API_KEY", "sk", 1);
  // bedrock gets nothing even though OPENAI_API_KEY is set, so only a provider's own variables are
  // consulted. Unknown and empty names give nullopt, not an error.
  EXPECT_EQ(env_api_key("bedrock"), std::nullopt);
  EXPECT_EQ(env_api_key("unknown"), std::nullopt);
  EXPECT_EQ(env_api_key(""), std::nullopt);
}

TEST_F(KeyEnvironmentTest, KeyStatusOrder) {
  EXPECT_EQ(key_status("work", "openai", KeyStore::File), KeyStatus::Missing);
  ASSERT_TRUE(save_api_key("work:openai", "   ", KeyStore::File));
  // A whitespace-only profile key counts as missing.
  EXPECT_EQ(key_status("work", "openai", KeyStore::File), KeyStatus::Missing);
  ASSERT_TRUE(save_api_key("openai", "sk-provider", KeyStore::File));
  // With no usable profile key, the provider-wide "openai" entry serves the "work" profile, and
  // the provider name is matched case-insensitively.
  EXPECT_EQ(key_status("work", "OpenAI", KeyStore::File), KeyStatus::Configured);
  ASSERT_TRUE(save_api_key("other:anthropic", "sk-ant", KeyStore::File));
  // "claude" resolves to the stored "other:anthropic" entry.
  EXPECT_EQ(key_status("other", "claude", KeyStore::File), KeyStatus::Configured);
  // Another profile's key does not carry over to "work".
  EXPECT_EQ(key_status("work", "anthropic", KeyStore::File), KeyStatus::Missing);
  ::setenv("ANTHROPIC_API_KEY", "sk-env", 1);
  // The environment wins over a stored profile key and is reported as FromEnv.
  EXPECT_EQ(key_status("other", "anthropic", KeyStore::File), KeyStatus::FromEnv);
  // A damaged file counts as no key, not as an error.
  write_file("[");
  ::unsetenv("ANTHROPIC_API_KEY");
  // With the variable gone and the file unreadable, nothing is left.
  EXPECT_EQ(key_status("other", "anthropic", KeyStore::File), KeyStatus::Missing);
}

TEST(Accounts, UseTheCanonicalProviderName) {
  // Surrounding whitespace is trimmed, and the "Claude" alias maps to "anthropic".
  EXPECT_EQ(provider_account(" Claude "), "anthropic");
  // An unknown provider is only lowercased.
  EXPECT_EQ(provider_account("Mystery"), "mystery");
  // The provider part is canonicalized after the profile and the colon: "OpenAI_Compat" becomes
  // "openai-compatible".
  EXPECT_EQ(profile_account("work", "OpenAI_Compat"), "work:openai-compatible");
}

}  // namespace
}  // namespace zorv::credentials
