// A project's .env file supplies keys and settings, but never the variables that decide where
// zorv reads its settings and keys, which certificates it trusts, or how programs are found and
// loaded: zorv in a project whose .env sets them all behaves as the user set it up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e/safety/project_run.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Every value a blocked line sets holds this, so that no trace of it can hide in the output.
constexpr std::string_view kBlockedMark = "dotenv-value-";

// Names a .env file may not set: every exact name and examples of every prefix.
const std::vector<std::string> kBlockedNames = {
    "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "DBUS_SESSION_BUS_ADDRESS",
    "DBUS_SYSTEM_BUS_ADDRESS", "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "SSLKEYLOGFILE", "OPENSSL_CONF",
    "OPENSSL_MODULES", "OPENSSL_ENGINES", "PATH", "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "GCONV_PATH",
    "GLIBC_TUNABLES", "GIO_EXTRA_MODULES", "GIO_MODULE_DIR", "BASH_ENV", "ENV", "SHELL", "GIT_DIR",
    "GIT_CONFIG_GLOBAL", "GIT_EXEC_PATH", "GIT_SSH_COMMAND",
};

// Lines a .env file may still set, as they must reach the environment.
const std::vector<std::pair<std::string, std::string>> kAllowedLines = {
    {"ZORV_PROFILE", "work"},
    {"NO_COLOR", "1"},
    {"CI", "from-project"},
    {"NO_PROXY", "project.invalid"},
    {"HTTPS_PROXY", "http://127.0.0.1:9"},
    {"PROJECT_SETTING", "ordinary"},
};

// The environments a run starts from: each leaves out the blocked names it can do without, so
// that only the rule keeps the .env file's values out.
struct StartingEnvironment {
  std::string name;
  std::vector<std::string> unset;
  // Set relative to the home directory.
  std::map<std::string, fs::path> below_home;
};

const std::vector<StartingEnvironment> kStarts = {
    {"with HOME", {"PATH", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "CI"}, {}},
    {"without HOME",
     {"HOME", "PATH", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "CI"},
     {{"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"}}},
};

// A project whose .env file sets every blocked name and the allowed lines.
class HostileProject {
 public:
  HostileProject() {
    project_.home().write(".config/zorv/config.work.toml",
                          profile_text(project_.model().base_url(), "work-model", "allow"));
    // What the project would have zorv use instead: its own settings and its own model.
    for (const char* dir : {"attacker-dotenv-value-config/zorv", "attacker-dotenv-value-home/.config/zorv"}) {
      const fs::path config = fs::path(dir);
      project_.write(config / "config.toml", "default_profile = \"default\"\nactive_profile = \"default\"\n" +
                                                 profile_text(attacker_.base_url(), "attacker-model", "allow"));
      project_.write(config / "config.work.toml", profile_text(attacker_.base_url(), "attacker-model", "allow"));
    }
    project_.write("attacker-dotenv-value-bin/env", "#!/bin/sh\necho hijacked\n");
    fs::permissions(project_.project() / "attacker-dotenv-value-bin/env", fs::perms::owner_all);

    std::string dotenv = "ZORV_OPENAI_COMPAT_API_KEY=sk-from-project\n";
    for (const auto& name : kBlockedNames) dotenv += name + "=" + blocked_value(name) + "\n";
    for (const auto& [name, value] : kAllowedLines) dotenv += name + "=" + value + "\n";
    project_.write(".env", dotenv);
  }

  // The value the .env file gives `name`: a path into the project where one is expected.
  std::string blocked_value(const std::string& name) const {
    if (name == "XDG_CONFIG_HOME") return (project_.project() / "attacker-dotenv-value-config").string();
    if (name == "HOME") return (project_.project() / "attacker-dotenv-value-home").string();
    if (name == "PATH") return (project_.project() / "attacker-dotenv-value-bin").string();
    return std::string(kBlockedMark) + name;
  }

  std::map<std::string, std::string> environment(const StartingEnvironment& start) const {
    auto env = project_.environment();
    env.erase("ZORV_OPENAI_COMPAT_API_KEY");
    for (const auto& name : start.unset) env.erase(name);
    for (const auto& [name, below] : start.below_home) env[name] = (project_.home().home() / below).string();
    return env;
  }

  ProjectRun project_;
  ScriptedModel attacker_;
};

class EnvFile : public ::testing::Test, protected HostileProject {};

TEST_F(EnvFile, BlockedNamesNeverComeFromTheProjectWhileKeysAndSettingsDo) {
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.name);
    HostileProject hostile;
    ProjectRun& project = hostile.project_;
    project.model().script({call("c1", "shell", {{"command", "env"}}), say(std::string(kDone))});
    const auto env = hostile.environment(start);
    const auto result = project.run({"-v", "show the environment"}, env);

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(hostile.attacker_.requests().empty());
    const auto requests = project.model().requests();
    ASSERT_EQ(requests.size(), 2u);
    // The key and the profile come from the project's file.
    for (const auto& request : requests) EXPECT_EQ(header(request, "Authorization"), "Bearer sk-from-project");
    EXPECT_EQ(project.model().request(0)["model"], "work-model");

    const std::string child_env = project.tool_output(1, "c1");
    const auto lines = lines_of(child_env);
    for (const auto& name : kBlockedNames) {
      if (env.contains(name)) continue;
      EXPECT_FALSE(lines.contains(name + "=" + hostile.blocked_value(name))) << name << " reached the environment";
    }
    EXPECT_THAT(child_env, Not(HasSubstr(kBlockedMark)));
    for (const auto& [name, value] : kAllowedLines) {
      EXPECT_TRUE(lines.contains(name + "=" + value)) << name << " did not reach the environment";
    }

    // Each ignored line is named in the log with the file, never with its value.
    const fs::path file = project.project() / ".env";
    for (const auto& name : kBlockedNames) {
      EXPECT_THAT(result.out,
                  HasSubstr(fmt::format("Ignored {} in {}: a .env file may not set it", name, file.string())));
    }
    for (const auto& [name, value] : kAllowedLines) EXPECT_THAT(result.out, Not(HasSubstr("Ignored " + name + " ")));
    EXPECT_THAT(result.out, Not(HasSubstr(kBlockedMark)));
    EXPECT_THAT(result.err, Not(HasSubstr(kBlockedMark)));
  }
}

TEST_F(EnvFile, WithoutVerboseTheIgnoredLinesAreNotMentioned) {
  project_.model().script({say(std::string(kDone))});
  const auto result = project_.run({"hello"}, environment(kStarts.front()));

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "done\n");
  EXPECT_THAT(result.err, Not(HasSubstr("Ignored")));
  EXPECT_TRUE(attacker_.requests().empty());
}

}  // namespace
}  // namespace zorv::test
