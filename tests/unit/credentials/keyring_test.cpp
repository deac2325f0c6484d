// The OS credential store against the real gnome-keyring daemon that scripts/with-keyring.sh
// starts. Where "a separate invocation" matters, the key operation runs in a fresh process of
// this test binary (the DISABLED_ case below, which never runs on its own).

#include <unistd.h>

#include <cstdlib>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "credentials/api_keys.h"
#include "credentials/keyring.h"
#include "support/temp_home.h"

// Declared for in_child, which walks the current environment to copy it into the child.
extern char** environ;

namespace zorv::credentials {
namespace {

namespace fs = std::filesystem;

// Flattens an error into one line for the child's result: the message alone, or the message, " | "
// and the first cause. The parent matches that prefix with starts_with.
std::string describe(const Error& error) {
  return error.causes.empty() ? error.message : error.message + " | " + error.causes.front();
}

// Runs in the child process: one operation described by ZORV_CHILD_* variables, its outcome
// written to the file ZORV_CHILD_RESULT.
TEST(DISABLED_KeyringChild, Run) {
  // in_child sets every ZORV_CHILD_* variable read here before it starts this test.
  const std::string op = std::getenv("ZORV_CHILD_OP");
  const std::string account = std::getenv("ZORV_CHILD_ACCOUNT");
  // Any value other than "keyring" selects the file store.
  const KeyStore store = std::string(std::getenv("ZORV_CHILD_STORE")) == "keyring" ? KeyStore::Keyring : KeyStore::File;
  std::string outcome;
  // Any operation other than "get" is treated as a save of ZORV_CHILD_KEY.
  if (op == "get") {
    const auto key = get_api_key(account, store);
    // The "found:" or "error:" prefix lets the parent compare exact strings, including spaces
    // around the key.
    outcome = key ? "found:" + *key : "error:" + describe(key.error());
  } else {
    const auto saved = save_api_key(account, std::getenv("ZORV_CHILD_KEY"), store);
    outcome = saved ? "saved" : "error:" + describe(saved.error());
  }
  // The outcome goes to the path the parent chose; the parent reads it after the process has
  // exited.
  std::FILE* out = std::fopen(std::getenv("ZORV_CHILD_RESULT"), "w");
  ASSERT_NE(out, nullptr);
  std::fputs(outcome.c_str(), out);
  std::fclose(out);
}

// Gives each test a unique keyring account and removes that account's entry afterwards.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails rather than skips, so a run outside the keyring session cannot pass unnoticed.
    if (std::getenv("ZORV_TEST_KEYRING") == nullptr) {
      FAIL() << "The keyring tests need the Secret Service session of scripts/with-keyring.sh "
                "(ZORV_TEST_KEYRING is not set); run them through scripts/test.sh.";
    }
    // The static counter keeps accounts distinct across tests in one process, and the pid keeps
    // separate test processes apart, giving names like "zorv-test-4242-3".
    static int counter = 0;
    account_ = fmt::format("zorv-test-{}-{}", ::getpid(), ++counter);
  }
  void TearDown() override {
    // The result is ignored, because a test that never saved leaves no entry to remove.
    if (!account_.empty()) (void)keyring::remove(account_);
  }

  // Runs one key operation in a new process of this binary, with `env` added to ours.
  std::string in_child(const std::string& op, KeyStore store, const std::string& key = "",
                       std::map<std::string, std::string> env = {}, std::vector<std::string> prefix = {}) const {
    // Starts from a copy of this process's environment, split at the first '=' so that values may
    // contain '='. Entries without '=' are dropped.
    std::map<std::string, std::string> child_env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string::npos) child_env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    const fs::path result = temp_.path() / "child-result";
    // Removing an older result keeps a child that fails before writing from being judged by a
    // stale outcome.
    fs::remove(result);
    // The child's file store lives under data, apart from the result file, so tests can check
    // whether it was ever created.
    child_env["XDG_DATA_HOME"] = (temp_.path() / "data").string();
    child_env["ZORV_CHILD_OP"] = op;
    child_env["ZORV_CHILD_ACCOUNT"] = account_;
    child_env["ZORV_CHILD_STORE"] = store == KeyStore::Keyring ? "keyring" : "file";
    child_env["ZORV_CHILD_KEY"] = key;
    child_env["ZORV_CHILD_RESULT"] = result.string();
    // The caller's variables are applied last, so they override both the copied and the
    // ZORV_CHILD_ values.
    for (auto& [name, value] : env) child_env[name] = value;

    // Any prefix command comes first in argv, and the first element is the program run; with no
    // prefix that is this binary itself.
    std::vector<std::string> args = std::move(prefix);
    // /proc/self/exe resolves to this test binary, so the child reruns the same build.
    args.push_back(fs::read_symlink("/proc/self/exe").string());
    // DISABLED_ tests are skipped without this flag, and the filter limits the child to that one
    // test.
    args.push_back("--gtest_also_run_disabled_tests");
    args.push_back("--gtest_filter=DISABLED_KeyringChild.Run");
    const std::string program = args.front();
    args.erase(args.begin());
    test::RunSpec invocation;
    invocation.timeout = std::chrono::seconds(60);
    const auto run = test::run_process(program, args, child_env, invocation);
    // A failed run, including a failed ASSERT in the child, shows the child's output here.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return test::read_file(result);
  }

  std::string account_;
  // Each test's temporary root; in_child puts the child's data directory and result file inside
  // it.
  test::TempDir temp_;
};

TEST_F(KeyringTest, KeySavedWithKeyringIsFoundOnlyByLaterKeyringInvocations) {
  // The key is saved in one process and read in another.
  EXPECT_EQ(in_child("save", KeyStore::Keyring, " sk-keyring-1 "), "saved");
  EXPECT_EQ(in_child("get", KeyStore::Keyring), "found: sk-keyring-1 ");
  // The file store knows nothing of a key saved to the keyring.
  EXPECT_EQ(in_child("get", KeyStore::File), "error:No API key found for account");
  // The keyring save wrote nothing to the credentials file.
  EXPECT_FALSE(fs::exists(temp_.path() / "data"));

  // And a key in the credentials file is not found through the keyring.
  account_ += "-file";
  // The changed account_ has no keyring entry, so the file-store save and the keyring lookup deal
  // with separate accounts.
  EXPECT_EQ(in_child("save", KeyStore::File, "sk-file"), "saved");
  // The keyring lookup fails with a cause rather than falling back to the file.
  EXPECT_TRUE(in_child("get", KeyStore::Keyring).starts_with("error:Failed to retrieve API key from keyring | "));
}

TEST_F(KeyringTest, SaveReplacesAndMissingEntryIsAFailure) {
  const auto missing = get_api_key(account_, KeyStore::Keyring);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to retrieve API key from keyring");
  // A fresh account has no entry, and the failure carries exactly one cause.
  ASSERT_EQ(missing.error().causes.size(), 1u);

  ASSERT_TRUE(save_api_key(account_, "first", KeyStore::Keyring));
  // The second save replaces the first instead of adding a second entry.
  ASSERT_TRUE(save_api_key(account_, "second", KeyStore::Keyring));
  EXPECT_EQ(get_api_key(account_, KeyStore::Keyring), "second");
  // account_ is already lowercase, so as a provider name it stays unchanged and finds the entry;
  // the profile "nobody" has no key of its own.
  EXPECT_EQ(key_status("nobody", account_, KeyStore::Keyring), KeyStatus::Configured);

  // After the entry is removed, both the lookup and the status see nothing.
  ASSERT_TRUE(keyring::remove(account_));
  EXPECT_FALSE(get_api_key(account_, KeyStore::Keyring));
  EXPECT_EQ(key_status("nobody", account_, KeyStore::Keyring), KeyStatus::Missing);
}

TEST_F(KeyringTest, AccountsThatCannotNameAnEntry) {
  // An empty account and one ending in a byte that is not UTF-8 both fail while creating the
  // entry, before the store is used.
  for (const std::string& account : {std::string(), std::string("bad\xff")}) {
    const auto key = get_api_key(account, KeyStore::Keyring);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, "Failed to create keyring entry");
    EXPECT_EQ(save_api_key(account, "k", KeyStore::Keyring).error().message, "Failed to create keyring entry");
    // Removing creates nothing; its failure says what it was doing.
    const auto removed = keyring::remove(account);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "Failed to delete API key from keyring");
    EXPECT_EQ(removed.error().causes.size(), 1u);
  }
  // The explicit length keeps the NUL inside the key. Entry creation passes, and the save itself
  // fails.
  const auto with_nul = save_api_key(account_, std::string("a\0b", 3), KeyStore::Keyring);
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().message, "Failed to save API key to keyring");
}

TEST_F(KeyringTest, UnreachableSecretServiceFailsWithTheReason) {
  // Points D-Bus at a socket path where nothing listens. Only the child processes see it, so this
  // process keeps its working session.
  const std::map<std::string, std::string> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (temp_.path() / "no-bus").string()}};
  const std::string saved = in_child("save", KeyStore::Keyring, "sk-x", no_bus);
  EXPECT_TRUE(saved.starts_with("error:Failed to save API key to keyring | ")) << saved;
  const std::string got = in_child("get", KeyStore::Keyring, "", no_bus);
  EXPECT_TRUE(got.starts_with("error:Failed to retrieve API key from keyring | ")) << got;
  // Something follows " | ", so the reason is not empty.
  EXPECT_GT(got.size(), std::string("error:Failed to retrieve API key from keyring | ").size());
}

// A session whose Secret Service has no unlocked default collection: libsecret's lookup gives
// no secret and no error, which must read as a failure, and a save must fail.
TEST_F(KeyringTest, SessionWithoutUnlockedCollectionFails) {
  const fs::path runtime = temp_.path() / "runtime";
  fs::create_directories(runtime);
  // The new session's runtime directory, owner-only like a real one.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const std::map<std::string, std::string> session = {{"HOME", temp_.path().string()},
                                                      {"XDG_RUNTIME_DIR", runtime.string()}};
  // Runs the child inside a new D-Bus session that starts a secrets daemon and then execs the test
  // binary. The trailing "sh" fills $0, so "$@" holds exactly the child's arguments.
  const std::vector<std::string> locked_session = {
      "/usr/bin/env", "dbus-run-session", "--", "sh", "-c",
      "gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1; exec \"$@\"", "sh"};
  const std::string saved = in_child("save", KeyStore::Keyring, "sk-x", session, locked_session);
  EXPECT_TRUE(saved.starts_with("error:Failed to save API key to keyring | ")) << saved;
  const std::string got = in_child("get", KeyStore::Keyring, "", session, locked_session);
  EXPECT_TRUE(got.starts_with("error:Failed to retrieve API key from keyring | ")) << got;
}

}  // namespace
}  // namespace zorv::credentials
