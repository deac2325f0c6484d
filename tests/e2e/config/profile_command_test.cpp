// `zorv profile ...` run as a real process in a temporary home, checked by its output, exit
// status and the files it leaves on disk.

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::read_file;
using test::RunSpec;
using test::ZorvHome;

// Exact text the binary writes for a profile made from its template. Tests compare files byte for
// byte, so key order, the order of tool_permissions and every default have to match what the
// binary writes.
constexpr std::string_view kTemplateSettings =
    "provider = \"\"\n"
    "providers = []\n"
    "default_provider = \"openai\"\n"
    "default_model = \"gpt-4o\"\n"
    "provider_base_url = \"\"\n"
    "tool_mode = \"ask\"\n"
    "no_tools = false\n"
    "auto_approve = false\n"
    "\n"
    "[tool_permissions]\n"
    "ask = \"allow\"\n"
    "file_append = \"ask\"\n"
    "file_edit = \"ask\"\n"
    "file_read = \"allow\"\n"
    "file_write = \"ask\"\n"
    "git_operations = \"ask\"\n"
    "http_get = \"allow\"\n"
    "http_request = \"allow\"\n"
    "list_dir = \"allow\"\n"
    "ls_tools = \"allow\"\n"
    "shell = \"ask\"\n"
    "web_fetch = \"allow\"\n"
    "web_search = \"allow\"\n";

// Settings part of config.toml when `create` or `rename` had to create that file only to hold the
// pointers: every key present but empty, and an empty [tool_permissions] table. `show` writes the
// full template instead (see the first test).
constexpr std::string_view kEmptySettings =
    "provider = \"\"\n"
    "providers = []\n"
    "default_model = \"\"\n"
    "provider_base_url = \"\"\n"
    "tool_mode = \"\"\n"
    "no_tools = false\n"
    "auto_approve = false\n"
    "\n"
    "[tool_permissions]\n";

// Builds the two leading lines of config.toml. For example, pointers("copy", "job") gives
// default_profile = "copy" and then active_profile = "job". Tests put it in front of a settings
// constant to predict the whole file.
std::string pointers(std::string_view default_profile, std::string_view active_profile) {
  return "default_profile = \"" + std::string(default_profile) + "\"\nactive_profile = \"" +
         std::string(active_profile) + "\"\n";
}

// Expected standard output of `profile show`. The defaults give what a profile holding only the
// template prints: no providers, "(none configured)" and gpt-4o. Base URL, tool mode and the two
// flags are fixed to the template's values.
std::string show_output(std::string_view profile, std::string_view providers = "",
                        std::string_view default_provider = "(none configured)", std::string_view model = "gpt-4o") {
  return "Profile: " + std::string(profile) + "\nProviders: " + std::string(providers) +
         "\nDefault provider: " + std::string(default_provider) + "\nDefault model: " + std::string(model) +
         "\nProvider base URL: (provider default)\nTool mode: ask\nno_tools: false\nauto_approve: false\n";
}

// A RunSpec with one extra environment variable, added on top of the home's own environment for
// that run only.
RunSpec with_env(std::vector<std::string> args, const std::string& name, const std::string& value) {
  RunSpec invocation;
  invocation.args = std::move(args);
  invocation.env[name] = value;
  return invocation;
}

// Success means exit 0, standard output exactly `out`, and nothing on standard error. Standard
// error is printed if the status is wrong, to show why.
void expect_success(const ProcessResult& result, std::string_view out) {
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, "");
}

// Failure means exit 1, nothing on standard output, and exactly the given error text.
void expect_failure(const ProcessResult& result, std::string_view err) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, err);
}

// Each test gets a fresh home, so no profile or pointer carries over between tests. write_config
// writes under the home's .config/zorv, while config reads from config_dir(); the tests that write
// and then read rely on both naming one directory.
class ProfileCommand : public ::testing::Test {
 protected:
  std::string config(const std::string& name) const { return read_file(home_.config_dir() / name); }
  void write_config(const std::string& name, const std::string& content) const {
    home_.write(fs::path(".config/zorv") / name, content);
  }
  ZorvHome home_;
};

TEST_F(ProfileCommand, FreshMachineListsNothingUntilShowResolvesTheDefault) {
  expect_success(home_.run({"profile", "list"}), "No profiles found.\n");
  // `list` on an empty machine creates no directory at all.
  EXPECT_FALSE(fs::exists(home_.config_dir()));

  expect_success(home_.run({"profile", "show"}), show_output("default"));
  // `show` resolves the default profile by writing the pointers and the full template into
  // config.toml itself, the default profile's own file.
  EXPECT_EQ(config("config.toml"), pointers("default", "default") + std::string(kTemplateSettings));

  expect_success(home_.run({"profile", "list"}), "Profiles:\n- default (default, active)\n");
}

// One sequence: each step works on the files the steps before it left behind.
TEST_F(ProfileCommand, CreateSwitchDefaultRenameDelete) {
  // Surrounding spaces are trimmed for the file name (config.work.toml) but echoed as typed. That
  // is why the plain "work" below already exists.
  expect_success(home_.run({"profile", "create", " work "}), "Profile ' work ' created.\n");
  EXPECT_EQ(config("config.work.toml"), kTemplateSettings);
  // Creating a named profile also creates config.toml, holding only pointers and empty settings.
  EXPECT_EQ(config("config.toml"), pointers("default", "default") + std::string(kEmptySettings));

  expect_failure(home_.run({"profile", "create", "work"}), "Error: Profile 'work' already exists.\n");
  // --copy-from copies work's file, which still equals the template.
  expect_success(home_.run({"profile", "create", "copy", "--copy-from", "work"}), "Profile 'copy' created.\n");
  EXPECT_EQ(config("config.copy.toml"), kTemplateSettings);

  expect_success(home_.run({"profile", "switch", "work"}), "Active profile set to 'work'.\n");
  expect_success(home_.run({"profile", "default", "copy"}), "Default profile set to 'copy'.\n");
  expect_success(home_.run({"profile", "list"}), "Profiles:\n- copy (default)\n- work (active)\n");

  // A profile that is the default or the active one cannot be deleted; each rule is checked here
  // on its own profile.
  expect_failure(home_.run({"profile", "delete", "copy"}),
                 "Error: Cannot delete default profile 'copy'. Set another default profile first.\n");
  expect_failure(home_.run({"profile", "delete", "work"}),
                 "Error: Cannot delete active profile 'work'. Switch active profile first.\n");

  // Renaming the active profile moves the active pointer with it, while the default pointer stays
  // on copy.
  expect_success(home_.run({"profile", "rename", "work", "job"}), "Profile 'work' renamed to 'job'.\n");
  EXPECT_EQ(config("config.toml"), pointers("copy", "job") + std::string(kEmptySettings));
  expect_success(home_.run({"profile", "switch", "copy"}), "Active profile set to 'copy'.\n");
  expect_success(home_.run({"profile", "delete", "job"}), "Profile 'job' deleted.\n");
  EXPECT_FALSE(fs::exists(home_.config_dir() / "config.job.toml"));
  expect_success(home_.run({"profile", "list"}), "Profiles:\n- copy (default, active)\n");
}

TEST_F(ProfileCommand, ShowPicksTheProfileWithoutMovingTheActiveOne) {
  write_config("config.toml", pointers("default", "default") + "provider = \"openai\"\n");
  // The expected output lists the providers as "openai, anthropic" and shows openai as the default
  // provider, although this profile's provider line says anthropic.
  write_config("config.work.toml", "providers = [\"OpenAI\", \"claude\"]\nprovider = \"anthropic\"\n");
  const std::string work = show_output("work", "openai, anthropic", "openai");
  const std::string default_profile = show_output("default", "openai", "openai");

  expect_success(home_.run({"profile", "show", "work"}), work);
  expect_success(home_.run({"profile", "show", "--profile", "work"}), work);
  expect_success(home_.run({"profile", "show"}), default_profile);
  // ZORV_PROFILE does not choose what `profile show` shows.
  expect_success(home_.run(with_env({"profile", "show"}, "ZORV_PROFILE", "work")), default_profile);
  // An unknown name is not an error: `show` falls back to the default profile.
  expect_success(home_.run({"profile", "show", "ghost"}), default_profile);
  // Only the leading pointer lines are compared, whatever `show` did to the settings below them.
  // None of the `show` runs above moved the active profile to work.
  EXPECT_EQ(config("config.toml").substr(0, pointers("default", "default").size()), pointers("default", "default"));

  expect_success(home_.run({"profile", "switch", "work"}), "Active profile set to 'work'.\n");
  // After `switch`, a bare `show` follows the active profile.
  expect_success(home_.run({"profile", "show"}), work);
}

TEST_F(ProfileCommand, ErrorsPrintNoConfirmationAndChangeNothing) {
  expect_failure(home_.run({"profile", "switch", "work"}), "Error: Profile 'work' not found.\n");
  // A space inside a name is rejected, unlike the surrounding spaces that are trimmed. A slash
  // gets its own message, and a name that is only spaces counts as empty.
  expect_failure(home_.run({"profile", "create", "my work"}),
                 "Error: Invalid profile name 'my work'. Use only letters, numbers, '-', '_' or '.'.\n");
  expect_failure(home_.run({"profile", "create", "a/b"}), "Error: Profile name cannot contain path separators.\n");
  expect_failure(home_.run({"profile", "delete", "  "}), "Error: Profile name cannot be empty.\n");
  expect_failure(home_.run({"profile", "rename", "ghost", "x"}), "Error: Profile 'ghost' not found.\n");
  // None of the failed commands created config.toml.
  EXPECT_FALSE(fs::exists(home_.config_dir() / "config.toml"));
}

TEST_F(ProfileCommand, DamagedGlobalFileIsReportedAndKept) {
  // no_tools holds a string where the template has a boolean, so the file does not parse.
  const std::string damaged = "default_profile = \"default\"\nno_tools = \"yes\"\n";
  write_config("config.toml", damaged);
  // An empty work profile exists, so switch, default, rename and delete reach a real profile and
  // fail on the damaged global file, not with "not found".
  write_config("config.work.toml", "");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"profile", "list"},
                                                {"profile", "show"},
                                                {"profile", "create", "new"},
                                                {"profile", "switch", "work"},
                                                {"profile", "default", "work"},
                                                {"profile", "rename", "work", "job"},
                                                {"profile", "delete", "work"}}) {
    const auto result = home_.run(args);
    // The last argument labels which command failed.
    EXPECT_EQ(result.status, 1) << args.back();
    EXPECT_EQ(result.out, "") << args.back();
    // `list` reads the default profile's settings before the pointers, hence either message.
    EXPECT_TRUE(result.err.starts_with("Error: Failed to parse global config file\n\nCaused by:\n    ") ||
                result.err.starts_with("Error: Failed to parse profile config file\n\nCaused by:\n    "))
        << args.back() << ": " << result.err;
    // Each command leaves the damaged file byte for byte as it was.
    EXPECT_EQ(config("config.toml"), damaged) << args.back();
  }
  EXPECT_TRUE(fs::exists(home_.config_dir() / "config.work.toml"));
  // No command created or renamed a profile file.
  EXPECT_FALSE(fs::exists(home_.config_dir() / "config.new.toml"));
  EXPECT_FALSE(fs::exists(home_.config_dir() / "config.job.toml"));
}

TEST_F(ProfileCommand, InvalidUtf8IsAReadError) {
  // The byte \xc3 starts a two-byte UTF-8 sequence, but \x28 is not a continuation byte. The file
  // is reported as unreadable rather than as failing to parse.
  write_config("config.toml", "provider = \"\xc3\x28\"\n");
  const auto result = home_.run({"profile", "list"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("Error: Failed to read profile config file\n") ||
              result.err.starts_with("Error: Failed to read global config file\n"))
      << result.err;
}

// With XDG_CONFIG_HOME set, files go to its zorv directory and the home's usual config directory
// stays absent.
TEST_F(ProfileCommand, FollowsXdgConfigHome) {
  const fs::path elsewhere = home_.home() / "xdg";
  const auto result = home_.run(with_env({"profile", "create", "work"}, "XDG_CONFIG_HOME", elsewhere.string()));
  expect_success(result, "Profile 'work' created.\n");
  EXPECT_EQ(read_file(elsewhere / "zorv" / "config.work.toml"), kTemplateSettings);
  EXPECT_FALSE(fs::exists(home_.config_dir()));
}

TEST_F(ProfileCommand, OutputThatCannotBeWrittenIsAFailure) {
  // sh passes the binary as $0. Writes to /dev/full fail, so standard output cannot be written and
  // the command must exit 1.
  const auto result = test::run_process("/bin/sh", {"-c", "\"$0\" profile list > /dev/full", test::zorv_binary()},
                                        home_.environment(), RunSpec{});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Failed to print output\n\nCaused by:\n    standard output could not be written\n");
}

// Renaming the default profile moves the settings that `show` wrote into config.toml over to
// config.main.toml. config.toml keeps only the pointers and empty settings.
TEST_F(ProfileCommand, RenamingDefaultMovesItsSettings) {
  expect_success(home_.run({"profile", "show"}), show_output("default"));
  expect_success(home_.run({"profile", "rename", "default", "main"}), "Profile 'default' renamed to 'main'.\n");
  EXPECT_EQ(config("config.main.toml"), kTemplateSettings);
  EXPECT_EQ(config("config.toml"), pointers("main", "main") + std::string(kEmptySettings));
  expect_success(home_.run({"profile", "list"}), "Profiles:\n- main (default, active)\n");
}

}  // namespace
}  // namespace zorv
