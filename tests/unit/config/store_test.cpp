/*
 * Exercises ConfigStore, which keeps the global pointers (default_profile, active_profile)
 * together with the `default` profile's settings in config.toml. Every other profile lives in its
 * own config.<name>.toml beside it. The StoreTest fixture gives each test a fresh temporary home
 * and writes and reads files in a subdirectory of it, so every expectation is checked against the
 * exact bytes on disk. The helpers build the text config.toml must hold with pointers only or with
 * the template's settings added. The tests cover name validation, listing, create, copy, delete,
 * rename, pointer changes, refusal to overwrite a damaged config.toml, the inter-process lock held
 * while config.toml is rewritten, and an interrupted atomic save.
 */
#include "config/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "config/default_template.h"
#include "config/effective_config.h"
#include "config/toml_format.h"
#include "support/temp_home.h"
#include "util/atomic_file.h"

namespace zorv::config {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// config.toml as written with both pointers and no profile settings.
std::string global_only(std::string_view default_profile, std::string_view active_profile) {
  // Every profile key is written even when empty, in a fixed order, followed by an empty
  // `[tool_permissions]` section. This is the exact text expected when config.toml holds pointers
  // but the default profile has no settings.
  return fmt::format(
      "default_profile = \"{}\"\nactive_profile = \"{}\"\nprovider = \"\"\nproviders = []\ndefault_model = \"\"\n"
      "provider_base_url = \"\"\ntool_mode = \"\"\nno_tools = false\nauto_approve = false\n\n[tool_permissions]\n",
      default_profile, active_profile);
}

// The template as it is written to a separate profile file; value() throws if the template cannot
// be serialized, which fails the calling test.
std::string template_file() { return serialize_profile_file(default_profile_template()).value(); }

// config.toml holding the two pointers and the template's settings.
std::string global_with_template(std::string_view default_profile, std::string_view active_profile) {
  // Both pointers and the template's settings serialized as one file, the form config.toml takes
  // once the default profile has settings.
  CombinedConfigFile file{std::string(default_profile), std::string(active_profile), default_profile_template()};
  return serialize_combined_file(file).value();
}

// Each test gets its own TempDir, and store() builds a new ConfigStore on every call, so a call
// can only see what earlier calls left on disk.
class StoreTest : public ::testing::Test {
 protected:
  // Nothing here creates this directory; it first appears when a file is written into it, which
  // lets tests check that the store itself creates nothing.
  fs::path dir() const { return temp_.path() / "zorv"; }
  ConfigStore store() const { return ConfigStore(dir()); }
  fs::path write(const std::string& name, const std::string& content) const { return temp_.write(fs::path("zorv") / name, content); }
  std::string read(const std::string& name) const { return read_file(dir() / name); }

  test::TempDir temp_;
};

// The cases show the order of the rules. Surrounding white space, including non-ASCII spaces such
// as U+00A0 and U+2003, is trimmed first. An empty result is refused next, then any path separator
// even when other bad characters are present, and last anything outside the allowed set, which
// excludes inner spaces and non-ASCII letters.
TEST(ValidateProfileName, AppliesTheRulesInOrder) {
  struct Case {
    std::string input;
    std::string expected;  // the trimmed name, or the error message
  };
  const Case cases[] = {
      {" work ", "work"},
      {"\u00a0a.b-c_D9\t", "a.b-c_D9"},
      {"", "Profile name cannot be empty."},
      {" \u2003 ", "Profile name cannot be empty."},
      {"a/b", "Profile name cannot contain path separators."},
      {"a\\b", "Profile name cannot contain path separators."},
      {"my work/é", "Profile name cannot contain path separators."},
      {" my work ", "Invalid profile name 'my work'. Use only letters, numbers, '-', '_' or '.'."},
      {"café", "Invalid profile name 'café'. Use only letters, numbers, '-', '_' or '.'."},
      {"a:b", "Invalid profile name 'a:b'. Use only letters, numbers, '-', '_' or '.'."},
  };
  for (const auto& c : cases) {
    const auto result = validate_profile_name(c.input);
    // A success is compared by its trimmed name and a failure by its message, so one expected
    // string serves both.
    EXPECT_EQ(result ? *result : result.error().message, c.expected) << "input: '" << c.input << "'";
  }
}

// An empty config.toml still reports `default` as the default profile but no active one, and with
// no settings in it the default profile neither exists nor is listed.
TEST_F(StoreTest, EmptyGlobalFileHasNoDefaultProfile) {
  write("config.toml", "");
  const auto global = store().load_global_config();
  ASSERT_TRUE(global);
  EXPECT_EQ(global->default_profile, "default");
  EXPECT_FALSE(global->active_profile);
  EXPECT_EQ(store().profile_exists("default"), false);
  EXPECT_EQ(store().list_profiles(), std::vector<std::string>{});
}

// With no file at all, both pointers default to `default`, unlike the empty file above where
// active is unset. Reading must not create the directory.
TEST_F(StoreTest, MissingGlobalFileGivesDefaultPointersAndCreatesNothing) {
  EXPECT_EQ(store().load_global_config(), (GlobalConfig{"default", "default"}));
  EXPECT_EQ(store().list_profiles(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir()));
}

// A config.toml holding only profile keys and no pointers is read as the default profile's
// settings, so `default` then appears in the list.
TEST_F(StoreTest, LegacyGlobalFileLoadsAsTheDefaultProfile) {
  write("config.toml", "provider = \"openai\"\nproviders = [\"openai\"]\ndefault_model = \"gpt-4.1\"\n");
  const auto profile = store().load_profile("default");
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ(profile->default_model, "gpt-4.1");
  EXPECT_EQ(store().load_global_config()->default_profile, "default");
  EXPECT_EQ(store().list_profiles(), std::vector<std::string>{"default"});
}

// Loading `default` while config.toml has pointers but no settings writes the template into
// config.toml and keeps both existing pointers, work and other.
TEST_F(StoreTest, LoadingDefaultWithoutSettingsWritesTheTemplateKeepingGlobalKeys) {
  write("config.toml", "default_profile = \"work\"\nactive_profile = \"other\"\n");
  const auto profile = store().load_profile("default");
  ASSERT_TRUE(profile);
  EXPECT_EQ(*profile, default_profile_template());
  EXPECT_EQ(read("config.toml"), global_with_template("work", "other"));
}

TEST_F(StoreTest, MissingProfileMessageNamesTheCommands) {
  // The name is trimmed before lookup, and the message uses the trimmed name.
  const auto result = store().load_profile(" ghost ");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Profile 'ghost' not found. Run `zorv start` or `zorv profile create ghost`.");
}

TEST_F(StoreTest, ListProfilesFiltersFileNames) {
  // Only names of the form config.<name>.toml with a non-empty name and a lower-case extension are
  // listed, sorted, with dots inside the name kept (a.b). config.toml counts as `default` only
  // once it holds a setting, as the second call shows after tool_mode is written.
  for (const char* name : {"config.toml", "config..toml", "config.work.toml", "config.a.b.toml", "other.toml",
                           "config.x.toml.bak", "myconfig.y.toml", ".config.toml.tmp-0123", "config.z.TOML"}) {
    write(name, "");
  }
  EXPECT_EQ(store().list_profiles(), (std::vector<std::string>{"a.b", "work"}));
  write("config.toml", "tool_mode = \"deny\"\n");
  EXPECT_EQ(store().list_profiles(), (std::vector<std::string>{"a.b", "default", "work"}));
}

TEST_F(StoreTest, CreateOnFreshMachineWritesTemplateAndGlobalPointers) {
  // On an empty machine, creating a profile writes the template to its own file and a config.toml
  // with both pointers at `default` but no default settings, so `default` is still not listed.
  ASSERT_TRUE(store().create_profile(" work ", std::nullopt));
  EXPECT_EQ(read("config.work.toml"), template_file());
  EXPECT_EQ(read("config.toml"), global_only("default", "default"));
  EXPECT_EQ(store().list_profiles(), std::vector<std::string>{"work"});
}

TEST_F(StoreTest, CreateCopiesTheSourceProfile) {
  // Copying must carry every setting of the source, tool_permissions included, into the new
  // profile's file.
  write("config.src.toml", "provider = \"xai\"\ndefault_model = \"grok\"\n[tool_permissions]\nshell = \"deny\"\n");
  ASSERT_TRUE(store().create_profile("copy", "src"));
  const auto copy = store().load_profile("copy");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->provider, "xai");
  EXPECT_EQ(copy->tool_permissions.at("shell"), TomlValue{std::string("deny")});

  // A missing source gives the same not-found message as load_profile and leaves no file for the
  // target.
  const auto missing = store().create_profile("other", "ghost");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Profile 'ghost' not found. Run `zorv start` or `zorv profile create ghost`.");
  EXPECT_FALSE(fs::exists(dir() / "config.other.toml"));
}

TEST_F(StoreTest, CreateExistingProfileFailsBeforeWriting) {
  write("config.work.toml", "provider = \"x\"\n");
  // The existence check runs before any write: the existing file keeps its text and config.toml is
  // not created.
  const auto result = store().create_profile("work", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Profile 'work' already exists.");
  EXPECT_EQ(read("config.work.toml"), "provider = \"x\"\n");
  EXPECT_FALSE(fs::exists(dir() / "config.toml"));
}

TEST_F(StoreTest, CreateDefaultOnlyWhileItHasNoSettings) {
  // `default` counts as existing only while config.toml holds settings, so the first create writes
  // the template into config.toml and the second is refused. The rewritten file carries
  // active_profile `default`, which the original did not set.
  write("config.toml", "default_profile = \"work\"\n");
  ASSERT_TRUE(store().create_profile("default", std::nullopt));
  EXPECT_EQ(read("config.toml"), global_with_template("work", "default"));
  const auto again = store().create_profile("default", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Profile 'default' already exists.");
}

TEST_F(StoreTest, DeleteRefusesDefaultBeforeActive) {
  // With both pointers at work, the default-profile message is the one given, so that check runs
  // before the active-profile check.
  write("config.toml", global_only("work", "work"));
  write("config.work.toml", "");
  auto result = store().delete_profile("work");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Cannot delete default profile 'work'. Set another default profile first.");
  write("config.toml", global_only("default", "work"));
  result = store().delete_profile("work");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Cannot delete active profile 'work'. Switch active profile first.");
  EXPECT_TRUE(fs::exists(dir() / "config.work.toml"));
  // An unknown name gets a shorter not-found message, without the hint of commands.
  EXPECT_EQ(store().delete_profile("ghost").error().message, "Profile 'ghost' not found.");
}

TEST_F(StoreTest, DeleteDefaultClearsItsSettingsButKeepsThePointers) {
  // Deleting `default` strips only its settings from config.toml, leaving the pointers, so
  // `default` drops out of the list; an ordinary profile is deleted by removing its file.
  write("config.toml", global_with_template("work", "work"));
  write("config.work.toml", "");
  ASSERT_TRUE(store().delete_profile("default"));
  EXPECT_EQ(read("config.toml"), global_only("work", "work"));
  EXPECT_EQ(store().list_profiles(), std::vector<std::string>{"work"});

  write("config.toml", global_only("default", "work"));
  write("config.old.toml", "");
  ASSERT_TRUE(store().delete_profile("old"));
  EXPECT_FALSE(fs::exists(dir() / "config.old.toml"));
}

TEST_F(StoreTest, RenameDefaultMovesSettingsAndPointers) {
  // Renaming `default` moves the template settings out of config.toml into config.x.toml. The
  // default_profile pointer follows the name, while active_profile stays at other.
  write("config.toml", global_with_template("default", "other"));
  write("config.other.toml", "");
  ASSERT_TRUE(store().rename_profile("default", "x"));
  EXPECT_EQ(read("config.x.toml"), template_file());
  EXPECT_EQ(read("config.toml"), global_only("x", "other"));
}

TEST_F(StoreTest, RenameMovesTheFileAndPointersThatNamedIt) {
  write("config.toml", global_only("work", "work"));
  write("config.work.toml", "provider = \"xai\"\n");
  write("config.taken.toml", "");
  // A taken target and a missing source are both refused; a successful rename moves the file text
  // unchanged and updates every pointer that named the old profile.
  EXPECT_EQ(store().rename_profile("work", "taken").error().message, "Profile 'taken' already exists.");
  EXPECT_EQ(store().rename_profile("ghost", "new").error().message, "Profile 'ghost' not found.");
  ASSERT_TRUE(store().rename_profile("work", "job"));
  EXPECT_EQ(read("config.job.toml"), "provider = \"xai\"\n");
  EXPECT_FALSE(fs::exists(dir() / "config.work.toml"));
  EXPECT_EQ(read("config.toml"), global_only("job", "job"));
}

TEST_F(StoreTest, RenameToDefaultWithoutGlobalFileMakesItTheDefaultProfile) {
  write("config.x.toml", "provider = \"xai\"\n");
  // Renaming to `default` moves the settings into a new config.toml. The prefix check shows
  // default_profile written first, then the profile keys, with no active_profile line in between.
  ASSERT_TRUE(store().rename_profile("x", "default"));
  EXPECT_TRUE(read("config.toml").starts_with("default_profile = \"default\"\nprovider = \"xai\"\n"))
      << read("config.toml");
  EXPECT_EQ(store().list_profiles(), std::vector<std::string>{"default"});
}

TEST_F(StoreTest, PointersNeedOnlyTheFile) {
  // Pointer changes only need the target to exist. With an empty config.toml, set_active_profile
  // accepts `default` although it is not listed, while set_default_profile to work fails until
  // work's file exists; names are trimmed.
  write("config.toml", "");
  ASSERT_TRUE(store().set_active_profile("default"));
  EXPECT_EQ(store().load_global_config(), (GlobalConfig{"default", "default"}));
  EXPECT_EQ(store().set_default_profile("work").error().message, "Profile 'work' not found.");
  write("config.work.toml", "");
  ASSERT_TRUE(store().set_default_profile(" work "));
  EXPECT_EQ(store().load_global_config(), (GlobalConfig{"work", "default"}));
}

// Every operation that would merge with a damaged config.toml fails and leaves it as it was.
TEST_F(StoreTest, DamagedGlobalFileIsNeverOverwritten) {
  const std::string damaged = "default_profile = \"work\"\nprovider = [\n";
  // Each of these operations reads config.toml before writing. All must fail with a parse error
  // that carries causes, leave every file as it was, and create neither the new nor the renamed
  // profile file.
  const std::vector<std::pair<std::string, std::function<Status()>>> operations = {
      {"save_global_config", [&] { return store().save_global_config(GlobalConfig{}); }},
      {"save_profile default", [&] { return store().save_profile("default", ProfileConfigFile{}); }},
      {"create_profile", [&] { return store().create_profile("new", std::nullopt); }},
      {"delete_profile", [&] { return store().delete_profile("work"); }},
      {"delete_profile default", [&] { return store().delete_profile("default"); }},
      {"rename_profile", [&] { return store().rename_profile("work", "job"); }},
      {"rename_profile default", [&] { return store().rename_profile("default", "job"); }},
      {"set_active_profile", [&] { return store().set_active_profile("work"); }},
      {"set_default_profile", [&] { return store().set_default_profile("work"); }},
      {"load_effective_config",
       [&]() -> Status {
         auto config = load_effective_config(std::nullopt, store());
         if (!config) return std::unexpected(config.error());
         return {};
       }},
      {"save_effective_config",
       [&] { return save_effective_config(normalize_profile("work", ProfileConfigFile{}), store()); }},
  };
  for (const auto& [name, operation] : operations) {
    // Both files are rewritten before every operation, so a case that wrongly changed them cannot
    // hide a failure in the next one.
    write("config.toml", damaged);
    write("config.work.toml", "provider = \"xai\"\n");
    const Status result = operation();
    ASSERT_FALSE(result) << name;
    EXPECT_TRUE(result.error().message.starts_with("Failed to parse")) << name << ": " << result.error().message;
    EXPECT_FALSE(result.error().causes.empty()) << name;
    EXPECT_EQ(read("config.toml"), damaged) << name;
    EXPECT_EQ(read("config.work.toml"), "provider = \"xai\"\n") << name;
    EXPECT_FALSE(fs::exists(dir() / "config.new.toml")) << name;
    EXPECT_FALSE(fs::exists(dir() / "config.job.toml")) << name;
  }
}

TEST_F(StoreTest, ReadErrorsForInvalidUtf8AndParseErrorsForWrongTypes) {
  // Invalid UTF-8 fails while reading, before TOML parsing, whereas a value of the wrong type is a
  // parse error whose first cause names the key.
  write("config.toml", "provider = \"\xff\"\n");
  auto global = store().load_global_config();
  ASSERT_FALSE(global);
  EXPECT_EQ(global.error().message, "Failed to read global config file");
  write("config.work.toml", "no_tools = 1\n");
  const auto profile = store().load_profile("work");
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().message, "Failed to parse profile config file");
  EXPECT_NE(profile.error().causes.at(0).find("no_tools"), std::string::npos);
}

// Every read-modify-write of config.toml waits for the lock another zorv process holds on the
// lock file beside it, so that neither overwrites what the other has just changed.
TEST_F(StoreTest, ChangesToTheGlobalFileWaitForTheStoreLock) {
  const struct {
    const char* label;
    std::function<Status()> change;
  } cases[] = {
      {"switch", [&] { return store().set_active_profile("work"); }},
      {"default", [&] { return store().set_default_profile("work"); }},
      {"save default", [&] { return store().save_profile("default", default_profile_template()); }},
      {"save pointers", [&] { return store().save_global_config(GlobalConfig{"work", "work"}); }},
      {"create", [&] { return store().create_profile("new", std::nullopt); }},
      {"rename", [&] { return store().rename_profile("work", "job"); }},
      {"delete", [&] { return store().delete_profile("work"); }},
      // A missing profile falls back to `default`, whose template is then written.
      {"load effective", [&]() -> Status {
         auto loaded = load_effective_config("ghost", store());
         if (!loaded) return std::unexpected(loaded.error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    write("config.toml", global_only("default", "default"));
    write("config.work.toml", "");
    const std::string before = read("config.toml");
    // The test takes an exclusive flock on .config.toml.lock beside config.toml and then forks;
    // the child runs the change and must block on that lock.
    const int lock_fd = ::open((dir() / ".config.toml.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(lock_fd);  // the lock stays with the parent's descriptor
      ::_exit(c.change() ? 0 : 1);
    }

    // After 300 ms the child must still be running and config.toml must be unchanged; an early
    // exit means the change did not wait for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    const pid_t early = ::waitpid(pid, &status, WNOHANG);
    EXPECT_EQ(early, 0) << c.label << ": finished while the lock was held";
    EXPECT_EQ(read("config.toml"), before) << c.label;
    ::close(lock_fd);
    // Closing the parent's descriptor releases the lock so the child can finish. It is reaped here
    // only if it was still running, because an early waitpid that returned its pid has already
    // collected it.
    if (early == 0) {
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    // The child exits 0 only if its change returned success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.label;
    // Removing the directory clears both config files and the lock file before the next case.
    fs::remove_all(dir());
  }
}

TEST_F(StoreTest, InterruptedSaveKeepsThePreviousFile) {
  write("config.work.toml", "provider = \"xai\"\n");
  // The hook fails the save at the Written stage; any other stage passes through.
  atomic_file::set_stage_hook_for_testing([](atomic_file::Stage stage, const fs::path&) -> Status {
    if (stage == atomic_file::Stage::Written) return fail("simulated power loss");
    return {};
  });
  const auto result = store().save_profile("work", default_profile_template());
  // The hook is cleared before any ASSERT can return early, so a failure here cannot leave it
  // installed for later tests.
  atomic_file::set_stage_hook_for_testing({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to write profile config file");
  EXPECT_EQ(result.error().causes, std::vector<std::string>{"simulated power loss"});
  EXPECT_EQ(read("config.work.toml"), "provider = \"xai\"\n");
  // Only the original file remains in the directory, so no temporary file is left after the failed
  // save.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zorv::config
