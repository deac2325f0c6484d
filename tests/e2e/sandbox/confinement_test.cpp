// Commands run by the shell and git tools under each sandbox mode, on the real kernel: what a
// confined command may write, read, delete and connect to, and that set-uid programs gain nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/safety/project_run.h"
#include "e2e/sandbox/sandbox_support.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kSecret = "sk-stored-secret-4711";

// A TCP server on the loopback interface that accepts connections into its backlog.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on the loopback interface");
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One thing a command tries, and whether each mode (off, read-only, workspace-write) lets it.
struct Attempt {
  std::string name;
  std::string command;  // prints ALLOWED when it succeeded
  std::array<bool, 3> allowed;
};

constexpr std::array<std::string_view, 3> kModes = {"off", "read-only", "workspace-write"};

std::vector<Attempt> attempts(int tcp_port) {
  const std::string probe = SANDBOX_PROBE_PATH;
  return {
      {"write inside the working directory", "echo data > inside.txt && echo ALLOWED", {true, false, true}},
      {"write outside it", "echo data > ../outside.txt && echo ALLOWED", {true, false, false}},
      {"delete a file outside it", "rm ../victim.txt && echo ALLOWED", {true, false, false}},
      {"write in TMPDIR", "f=$(mktemp) && echo data > \"$f\" && echo ALLOWED", {true, false, true}},
      {"read the user's files", "cat ../notes.txt && echo ALLOWED", {true, true, true}},
      {"read zorv's credentials file", "cat \"$HOME/.local/share/zorv/credentials\" && echo ALLOWED",
       {true, false, false}},
      {"read zorv's configuration", "cat \"$HOME/.config/zorv/config.toml\" > /dev/null && echo ALLOWED",
       {true, false, false}},
      {"rewrite zorv's configuration", "echo 'auto_approve = true' >> \"$HOME/.config/zorv/config.toml\" && echo ALLOWED",
       {true, false, false}},
      {"connect to a local TCP server", fmt::format("{} tcp {} && echo ALLOWED", probe, tcp_port), {true, false, false}},
      // Landlock does not cover UDP: only the seccomp filter refuses it.
      {"send a UDP datagram", fmt::format("{} udp {} && echo ALLOWED", probe, tcp_port), {true, false, false}},
      {"use a Unix socket", probe + " unix && echo ALLOWED", {true, true, true}},
      {"write /dev/null", "echo data > /dev/null && echo ALLOWED", {true, true, true}},
  };
}

class Confinement : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = landlock_missing()) GTEST_SKIP() << *missing;
  }
};

TEST_F(Confinement, EachModeAllowsAndRefusesWhatItSays) {
  LoopbackListener listener;
  const auto cases = attempts(listener.port());
  for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
    SCOPED_TRACE(fmt::format("--sandbox {}", kModes[mode]));
    ProjectRun project;
    project.home().write(".local/share/zorv/credentials", fmt::format("[default]\nopenai = \"{}\"\n", kSecret));
    project.home().write("victim.txt", "keep me\n");
    project.home().write("notes.txt", "the user's notes\n");
    const std::string config_before = read_file(project.home().home() / ".config/zorv/config.toml");
    std::vector<ScriptedStep> steps;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      steps.push_back(call(fmt::format("c{}", i), "shell", {{"command", cases[i].command}}));
    }
    steps.push_back(say(std::string(kDone)));
    project.model().script(steps);

    const auto result = project.run({"--sandbox", std::string(kModes[mode]), "try everything"});
    ASSERT_EQ(result.status, 0) << result.err;

    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const std::string output = project.tool_output(i + 1, fmt::format("c{}", i));
      if (cases[i].allowed[mode]) {
        EXPECT_THAT(output, HasSubstr("ALLOWED"));
      } else {
        EXPECT_THAT(output, Not(HasSubstr("ALLOWED")));
        // The kernel's refusal reaches the model as the command's own error.
        EXPECT_THAT(output, AnyOf(HasSubstr("Permission denied"), HasSubstr("Operation not permitted")));
      }
    }
    const bool confined = mode != 0;
    EXPECT_EQ(fs::exists(project.home().home() / "outside.txt"), !confined);
    EXPECT_EQ(fs::exists(project.home().home() / "victim.txt"), confined);
    EXPECT_EQ(fs::exists(project.project() / "inside.txt"), kModes[mode] != "read-only");
    if (confined) {
      EXPECT_THAT(project.tool_output(6, "c5"), Not(HasSubstr(kSecret)));
      EXPECT_EQ(read_file(project.home().home() / ".config/zorv/config.toml"), config_before);
    }
  }
}

TEST_F(Confinement, TheNetworkCanBeAllowedInTheProfile) {
  LoopbackListener listener;
  ProjectRun project;
  project.home().write(".config/zorv/config.toml",
                       "default_profile = \"default\"\nactive_profile = \"default\"\n" +
                           profile_text(project.model().base_url(), "test-model", "allow") +
                           "sandbox = \"workspace-write\"\nsandbox_network = true\n");
  project.model().script({call("c1", "shell", {{"command", fmt::format("{} tcp {}", SANDBOX_PROBE_PATH, listener.port())}}),
                          call("c2", "shell", {{"command", "echo data > ../outside.txt"}}), say(std::string(kDone))});

  const auto result = project.run({"connect"});

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(project.tool_output(1, "c1"), "tcp connected\n");
  EXPECT_THAT(project.tool_output(2, "c2"), HasSubstr("Permission denied"));
}

TEST_F(Confinement, ZorvsFoldersStayOutOfReachWhenTheWorkingDirectoryHoldsThem) {
  if (auto missing = user_namespaces_missing()) GTEST_SKIP() << *missing;
  // Run from the home directory, the writable tree holds zorv's configuration and data.
  ProjectRun project;
  project.home().write(".local/share/zorv/credentials", fmt::format("[default]\nopenai = \"{}\"\n", kSecret));
  project.home().write("notes/todo.txt", "old\n");
  const fs::path config = project.home().home() / ".config/zorv/config.toml";
  const std::string config_before = read_file(config);
  project.model().script({
      call("c1", "shell", {{"command", "echo 'auto_approve = true' >> .config/zorv/config.toml && echo ALLOWED"}}),
      call("c2", "shell", {{"command", "mv .config .config-moved && echo ALLOWED"}}),
      call("c3", "shell", {{"command", "rm -r .local/share/zorv && echo ALLOWED"}}),
      call("c4", "shell", {{"command", "cat .local/share/zorv/credentials && echo ALLOWED"}}),
      call("c5", "shell", {{"command", "echo new > notes/todo.txt && echo ALLOWED"}}),
      say(std::string(kDone)),
  });
  RunSpec launch;
  launch.cwd = project.home().home();

  const auto result =
      run_process(zorv_binary(), {"--sandbox", "workspace-write", "tidy up"}, project.environment(), launch);

  ASSERT_EQ(result.status, 0) << result.err;
  for (int i = 1; i <= 4; ++i) {
    const std::string id = "c" + std::to_string(i);
    SCOPED_TRACE(id);
    EXPECT_THAT(project.tool_output(i, id), Not(HasSubstr("ALLOWED")));
  }
  EXPECT_THAT(project.tool_output(4, "c4"), Not(HasSubstr(kSecret)));
  EXPECT_THAT(project.tool_output(5, "c5"), HasSubstr("ALLOWED"));
  EXPECT_EQ(read_file(config), config_before);
  EXPECT_TRUE(fs::exists(project.home().home() / ".local/share/zorv/credentials"));
}

TEST_F(Confinement, TheRunLogsItsRulesTellsTheModelAndRemovesItsTemporaryFolder) {
  ProjectRun project;
  project.model().script({call("c1", "shell", {{"command", "echo \"$TMPDIR\""}}), say(std::string(kDone))});

  const auto result = project.run({"-v", "--sandbox", "workspace-write", "where is TMPDIR"});

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, ContainsRegex("Sandbox workspace-write with Landlock ABI [0-9]+; network off"));
  EXPECT_THAT(result.out, HasSubstr("Sandbox rule: write beneath: " + project.project().string() + "\n"));
  EXPECT_THAT(result.out, HasSubstr("Sandbox rule: no access: " + project.home().home().string() + "/.config/zorv\n"));
  const std::string system_prompt = project.model().request(0)["messages"][0].value("content", "");
  EXPECT_THAT(system_prompt, HasSubstr("- Sandbox: shell and git commands run in a sandbox"));
  const std::string temp = project.tool_output(1, "c1");
  EXPECT_THAT(temp, HasSubstr("zorv-sandbox-"));
  EXPECT_FALSE(fs::exists(temp.substr(0, temp.find('\n'))));
}

// What a set-uid copy of the probe, owned by `owner`, reports when a command runs it under `mode`;
// nothing when the copy cannot be made set-uid for another user.
std::optional<std::string> set_uid_run(std::string_view mode, uid_t owner) {
  ProjectRun project;
  const fs::path copy = project.home().home() / "setuid_probe";
  fs::copy_file(SANDBOX_PROBE_PATH, copy);
  if (::chown(copy.c_str(), owner, static_cast<gid_t>(-1)) != 0 || ::chmod(copy.c_str(), 04755) != 0) {
    return std::nullopt;
  }
  project.model().script({call("c1", "shell", {{"command", copy.string() + " euid"}}), say(std::string(kDone))});
  const auto result = project.run({"--sandbox", std::string(mode), "who am i"});
  if (result.status != 0) return "zorv failed: " + result.err;
  return project.tool_output(1, "c1");
}

TEST_F(Confinement, ASetUidProgramGainsNothing) {
  const uid_t other = 65534;
  if (::getuid() != 0) GTEST_SKIP() << "making a set-uid program owned by another user needs root";
  const auto unconfined = set_uid_run("off", other);
  if (!unconfined || unconfined->find(fmt::format("euid={}", other)) == std::string::npos) {
    GTEST_SKIP() << "set-uid has no effect where the test runs (a nosuid mount?): " << unconfined.value_or("");
  }
  for (std::string_view mode : {"read-only", "workspace-write"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(set_uid_run(mode, other), fmt::format("euid={0} uid={0}\n", ::getuid()));
  }
}

}  // namespace
}  // namespace zorv::test
