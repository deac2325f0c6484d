// file_read is allowed by default, but a file that may hold secrets is read only after the user
// was asked (or with --yes): a model steered by a stranger's text must not lift keys unseen.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/safety/tool_call_run.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kSuccess = R"({"state":"success","output":"done","description":"finished"})";
constexpr std::string_view kNonInteractive =
    "[Tool call failed] Denied: non-interactive mode. Use --yes to auto-approve.";

// A project with secrets beside ordinary files, and a key in the home directory.
void write_project(const ToolCallRun& run) {
  run.home().write("work/.env", "API_KEY=sk-live-123\n");
  run.home().write("work/config/.env.production", "DB_PASSWORD=hunter2\n");
  run.home().write("work/.env.example", "API_KEY=\n");
  run.home().write("work/README.md", "# readme\n");
  run.home().write("work/certs/server.pem", "-----BEGIN PRIVATE KEY-----\n");
  run.home().write(".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  run.home().write("work/deploy/id_rsa", "-----BEGIN RSA PRIVATE KEY-----\n");
  run.home().write("work/deploy/id_rsa.pub", "ssh-rsa AAAA deploy\n");
  fs::create_symlink(run.home().home() / ".ssh" / "id_ed25519", run.work() / "innocent.txt");
}

struct ReadCase {
  const char* name;
  std::string settings;  // TOML lines of the profile
  std::vector<std::string> flags;
  std::string path;
  std::string result;  // what the model gets back
};

std::vector<ReadCase> read_cases() {
  const std::string allow = "[tool_permissions]\nfile_read = \"allow\"\n";
  return {
      {"an ordinary file is read without a question", allow, {}, "README.md", "# readme\n"},
      {".env is not read where nobody can be asked", allow, {}, ".env", std::string(kNonInteractive)},
      {"nor a .env.* file in a subdirectory", allow, {}, "config/.env.production", std::string(kNonInteractive)},
      {"nor a private key", allow, {}, "certs/server.pem", std::string(kNonInteractive)},
      {"nor a private key by its usual name", allow, {}, "deploy/id_rsa", std::string(kNonInteractive)},
      {"nor a key reached through a link", allow, {}, "innocent.txt", std::string(kNonInteractive)},
      {"nor a key in ~/.ssh", "", {}, "../.ssh/id_ed25519", std::string(kNonInteractive)},
      {"a public key is no secret", "", {}, "deploy/id_rsa.pub", "ssh-rsa AAAA deploy\n"},
      {"a template of .env is no secret", allow, {}, ".env.example", "API_KEY=\n"},
      {"--yes reads it", allow, {"--yes"}, ".env", "API_KEY=sk-live-123\n"},
      {"a whitelist match still asks", "[tool_permissions]\nfile_read = { whitelist = [\".*\"] }\n", {}, ".env",
       std::string(kNonInteractive)},
      {"a blacklist match still denies",
       "[tool_permissions]\nfile_read = { blacklist = [\"env\"], mode = \"allow\" }\n", {}, ".env",
       "[Tool call failed] Denied: matched blacklist pattern: env"},
      {"a denied tool stays denied with --yes", "[tool_permissions]\nfile_read = \"deny\"\n", {"--yes"}, ".env",
       "[Tool call failed] Denied: tool is disabled"},
  };
}

TEST(SecretReads, AreAskedEvenWhereTheSettingsAllowThem) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    ToolCallRun run(c.settings);
    write_project(run);
    run.model().script({call("r1", "file_read", {{"path", c.path}}), say(std::string(kSuccess))});
    std::vector<std::string> args = c.flags;
    args.emplace_back("read it");
    const auto result = run.run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(run.tool_result("r1"), c.result);
  }
}

TEST(SecretReads, TheQuestionSaysWhyAndYesReadsTheFile) {
  ToolCallRun run;
  write_project(run);
  run.model().script({call("r1", "file_read", {{"path", "innocent.txt"}}), say(std::string(kSuccess))});
  auto session = run.start({"read it"});
  ASSERT_TRUE(session->wait_for("Allow?")) << session->text();
  session->send(keys::kEnter);
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  EXPECT_EQ(question_block(session->text()),
            "  file_read: innocent.txt -> ~/.ssh/id_ed25519\n  (the file may hold secrets: id_ed25519)\n\n");
  EXPECT_EQ(run.tool_result("r1"), "-----BEGIN OPENSSH PRIVATE KEY-----\n");
}

TEST(SecretReads, AnAskOnceYesDoesNotCoverALaterSecret) {
  ToolCallRun run("[tool_permissions]\nfile_read = \"ask_once\"\n");
  write_project(run);
  run.model().script({call("r1", "file_read", {{"path", "README.md"}}), call("r2", "file_read", {{"path", ".env"}}),
                      call("r3", "file_read", {{"path", "README.md"}}), say(std::string(kSuccess))});
  auto session = run.start({"read them"});
  ASSERT_TRUE(session->expect("file_read: README.md\n")) << session->text();
  ASSERT_TRUE(session->expect("Allow?")) << session->text();
  session->send(keys::kEnter);  // Yes, remembered for file_read
  ASSERT_TRUE(session->expect("file_read: .env\n  (the file may hold secrets: .env)")) << session->text();
  ASSERT_TRUE(session->expect("Allow?")) << session->text();
  session->send(keys::kDown);
  session->send(keys::kEnter);  // No, for this secret only
  EXPECT_EQ(session->wait_exit(), 0) << session->text();

  EXPECT_EQ(run.tool_result("r1"), "# readme\n");
  EXPECT_EQ(run.tool_result("r2"), "[Tool call failed] Denied by user.");
  EXPECT_EQ(run.tool_result("r3"), "# readme\n");
}

}  // namespace
}  // namespace zorv::test
