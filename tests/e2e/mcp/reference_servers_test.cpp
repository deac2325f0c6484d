// zorv against the MCP reference servers from npm, server-everything and server-filesystem
// (pinned in tests/reference_servers, installed into the build directory by
// scripts/install-reference-servers.sh): their tools listed, then called through approval with
// their real results reaching the model.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/safety/tool_call_run.h"
#include "support/process_watch.h"
#include "support/refused_port.h"

// The process environment, copied entry by entry into the spawned server's environment so that
// node still finds PATH and the rest.
extern char** environ;

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The model's last scripted message in these tests, sent after the tool result has gone back, so
// that each run has an answer to end on.
constexpr std::string_view kSuccess = R"({"state":"success","output":"done","description":"finished"})";

// Why the servers cannot be run here; empty when they can.
std::string missing_servers(const fs::path& dir, const fs::path& everything, const fs::path& filesystem) {
  // The two entry scripts are checked before node, so a missing install is reported even when node
  // is missing too.
  if (!fs::exists(everything) || !fs::exists(filesystem))
    return "the MCP reference servers are not installed in " + dir.string() +
           " (scripts/install-reference-servers.sh installs them)";
  // std::system runs `command -v` through the shell; any nonzero status, including a shell that
  // could not start, counts as node being absent.
  if (std::system("command -v node >/dev/null 2>&1") != 0)
    return "node is not installed (scripts/install-deps.sh installs it)";
  // An empty reason tells SetUp to go on with the test.
  return {};
}

// Splits on '\n' with getline: a trailing newline gives no empty last line, and empty text gives
// an empty vector, so `.at(0)` on it throws instead of reading past the end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// regex_match must match the whole line, not just part of it, so each pattern has to cover the
// line from its first character to its last; the regex is compiled once per call.
bool has_line(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& line : lines_of(text))
    if (std::regex_match(line, re)) return true;
  return false;
}

// server-everything in its Streamable HTTP mode on a free local port, ended with the object.
class HttpEverything {
public:
  // The port is chosen before node starts and handed to it as PORT; ready() and url() later use
  // the same port_.
  explicit HttpEverything(const fs::path& script) : port_(refused_port()) {
    // PORT goes first and any inherited PORT entry is skipped, so the server sees exactly one
    // value.
    std::vector<std::string> env{"PORT=" + std::to_string(port_)};
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (!std::string_view(*entry).starts_with("PORT=")) env.emplace_back(*entry);
    // envp holds pointers into the strings of `env`, which stay alive until the constructor
    // returns and so outlast the posix_spawnp call.
    std::vector<char*> envp;
    for (auto& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Node 18 (Debian 12's) has the Web Crypto global that the server's HTTP mode needs only
    // behind this flag; newer versions have it anyway.
    std::string program = "node", crypto = "--experimental-global-webcrypto", path = script.string(),
                mode = "streamableHttp";
    // posix_spawnp takes char*, so the arguments live in mutable local strings that argv points
    // into.
    std::vector<char*> argv{program.data(), crypto.data(), path.data(), mode.data(), nullptr};
    // When node rejects the flag it is removed from the list, leaving {"node", script,
    // "streamableHttp", nullptr}.
    if (std::system("node --experimental-global-webcrypto -e 0 >/dev/null 2>&1") != 0) argv.erase(argv.begin() + 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 of the child go to /dev/null, so the server's output does not mix with
    // the test's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // When the spawn fails, pid_ stays -1, so ready() returns false at once and the destructor
    // does nothing.
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // SIGTERM and then a blocking waitpid reap the child before the test ends; the wait has no time
  // limit if node ignores the signal.
  ~HttpEverything() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Copies are forbidden because two copies would signal and reap the same pid.
  HttpEverything(const HttpEverything&) = delete;
  HttpEverything& operator=(const HttpEverything&) = delete;

  // Waits until the server accepts connections; false when it did not within `patience`.
  bool ready(std::chrono::seconds patience) const {
    // The deadline is on steady_clock, so changes to the wall clock neither lengthen nor shorten
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      // Each attempt uses a new socket that is closed right away; a successful connect is the only
      // sign of readiness, and no HTTP request is sent. When socket fails, connect fails as well
      // and the loop tries again.
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      // Attempts come 100 ms apart, so a patience of 60 s allows about 600 of them.
      if (connected) return true;
      ::usleep(100000);
    }
    return false;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

private:
  int port_;
  pid_t pid_ = -1;
};

// A profile with both servers; server-filesystem may reach only `shared` in the home.
class ReferenceServers : public ::testing::Test {
protected:
  // Tests are skipped or failed here, before anything is configured, whenever the servers cannot
  // run.
  void SetUp() override {
    const fs::path dir = MCP_REFERENCE_SERVERS_DIR;
    const fs::path everything = dir / "server-everything" / "dist" / "index.js";
    const fs::path filesystem = dir / "server-filesystem" / "dist" / "index.js";
    if (const std::string why = missing_servers(dir, everything, filesystem); !why.empty()) {
      const char* ci = std::getenv("CI");
      // With CI=true a missing server fails the test, so an unprepared CI machine cannot pass by
      // skipping; FAIL returns from SetUp, so GTEST_SKIP is reached only outside CI.
      if (ci != nullptr && std::string_view(ci) == "true") FAIL() << why;
      GTEST_SKIP() << why;
    }
    // Kept for ARemoteServerOverStreamableHttp, which starts the same script in its HTTP mode.
    everything_ = everything;
    // The only directory handed to server-filesystem, so all file tests write inside it.
    shared_ = run_.home().home() / "shared";
    fs::create_directories(shared_);
    // Node takes a while to start on a busy machine.
    run_.configure("\n[mcp_servers.everything]\ncommand = \"node\"\nargs = [" + json(everything.string()).dump() +
                   ", \"stdio\"]\nenv = { ZORV_TEST_MARK = \"set for the server\" }\nstartup_timeout = "
                   "60\n\n[mcp_servers.fs]\ncommand = \"node\"\nargs = [" +
                   json(filesystem.string()).dump() + ", " + json(shared_.string()).dump() +
                   "]\nstartup_timeout = 60\n");
  }

  // Declared before run_, so it is constructed first and destroyed last.
  ChildrenGuard children_;
  ToolCallRun run_;
  fs::path everything_;
  fs::path shared_;
};

TEST_F(ReferenceServers, ListsBothServersWithTheirToolsAsked) {
  const ProcessResult result = run_.run({"mcp", "list"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::string& out = result.out;
  // The heading has to be the first line and has to count both configured servers.
  EXPECT_EQ(lines_of(out).at(0), "MCP servers (2):") << out;
  // `\d+` lets the check hold even when a server release changes how many tools it has.
  EXPECT_TRUE(has_line(out, R"(1\. everything \[started\] - \d+ tools)")) << out;
  EXPECT_TRUE(has_line(out, R"(2\. fs \[started\] - \d+ tools)")) << out;
  for (const char* tool : {R"(mcp__everything__echo \[ask\] - Echoes back the input string)",
                           R"(mcp__everything__get-tiny-image \[ask\] - .+)",
                           R"(mcp__fs__read_text_file \[ask\] - Read the complete contents of a file.*)",
                           R"(mcp__fs__list_directory \[ask\] - .+)"}) {
    // The leading `\s+` requires each tool to be indented under its server's line.
    EXPECT_TRUE(has_line(out, std::string(R"(\s+)") + tool)) << tool << "\n" << out;
  }
  // A description a paragraph long shows as its beginning: one short line per tool.
  for (const std::string& line : lines_of(out)) EXPECT_LE(line.size(), 180u) << line;
  // What the servers write on their standard error stays off the terminal.
  for (const char* server_text : {"STDIO", "Secure MCP Filesystem Server"}) {
    EXPECT_EQ(out.find(server_text), std::string::npos) << out;
    EXPECT_EQ(result.err.find(server_text), std::string::npos) << result.err;
  }
  // After `mcp list` exits, neither server process may remain.
  EXPECT_TRUE(children_still_running().empty());
}

TEST_F(ReferenceServers, AnApprovedReadBringsTheFileToTheModel) {
  run_.model().script({call("c1", "mcp__fs__read_text_file", {{"path", (shared_ / "notes.txt").string()}}),
                       say(std::string(kSuccess))});
  // The file is written before the run starts and is only read when the approved call reaches the
  // server.
  run_.home().write("shared/notes.txt", "The meeting moved to Thursday.\n");

  // start gives zorv a terminal, unlike run(), so the approval question can be asked and answered.
  const auto session = run_.start({"What do my notes say?"});
  // 90 s leaves room for node to start within the configured startup_timeout of 60 s.
  ASSERT_TRUE(session->expect("Allow?", 90s)) << session->text();
  EXPECT_NE(question_block(session->text()).find("mcp__fs__read_text_file"), std::string::npos) << session->text();
  // Enter answers the question with its default; the tool result checked below shows that the call
  // was made.
  session->send(keys::kEnter);
  EXPECT_EQ(session->wait_exit(60s), 0) << session->text();

  EXPECT_NE(run_.tool_result("c1").find("The meeting moved to Thursday."), std::string::npos) << run_.tool_result("c1");
  // The model was offered the servers' tools after the built-in ones, with their own schemas.
  const json tools = run_.model().request(0)["tools"];
  std::vector<std::string> names;
  for (const auto& tool : tools)
    names.push_back(tool["function"]["name"]);
  // When "shell" is absent, `shell` equals end() and the EXPECT_LT below fails, so the built-in
  // tool also has to be offered.
  const auto shell = std::find(names.begin(), names.end(), "shell");
  const auto read = std::find(names.begin(), names.end(), "mcp__fs__read_text_file");
  ASSERT_NE(read, names.end()) << tools.dump();
  EXPECT_LT(shell, read) << tools.dump();
  // The iterator difference gives the index of the read tool in the JSON array.
  EXPECT_TRUE(tools.at(read - names.begin())["function"]["parameters"]["properties"].contains("path")) << tools.dump();
  EXPECT_TRUE(children_still_running().empty());
}

TEST_F(ReferenceServers, WithoutATerminalTheCallIsRefused) {
  run_.model().script({call("c1", "mcp__fs__read_text_file", {{"path", (shared_ / "notes.txt").string()}}),
                       say(std::string(kSuccess))});
  run_.home().write("shared/notes.txt", "The meeting moved to Thursday.\n");

  // Neither a terminal nor --yes is given, so the call cannot be approved.
  const ProcessResult result = run_.run({"What do my notes say?"});
  EXPECT_EQ(run_.tool_result("c1"), "[Tool call failed] Denied: non-interactive mode. Use --yes to auto-approve.")
      << result.err;
  // No request body may hold the file's text, which shows the file was never read and sent to the
  // model.
  for (const auto& request : run_.model().requests())
    EXPECT_EQ(request.body.find("Thursday"), std::string::npos) << request.body;
  EXPECT_TRUE(children_still_running().empty());
}

TEST_F(ReferenceServers, ContentBeyondTextReachesTheModelAsText) {
  struct ContentCase {
    const char* name;
    ScriptedCall call;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<ContentCase> cases = {
      {"plain text as it is",
       {"e1", "mcp__everything__echo", {{"message", "hello from zorv"}}},
       {"Echo: hello from zorv"},
       {}},
      // A PNG in base64 would only fill the model's context.
      {"an image as a note naming it",
       {"e2", "mcp__everything__get-tiny-image", json::object()},
       {"Here's the image you requested:", "image"},
       {"iVBORw0KGgo"}},
      {"structured content as compact JSON",
       {"e3", "mcp__everything__get-structured-content", {{"location", "Chicago"}}},
       {R"("conditions":)", R"("humidity":)"},
       {}},
  };
  std::vector<ScriptedCall> all;
  for (const auto& c : cases)
    all.push_back(c.call);
  // calls(all) puts all three tool calls in a single model turn, and the `say` message ends the
  // run afterwards.
  run_.model().script({calls(all), say(std::string(kSuccess))});

  // --yes approves every call without a question.
  const ProcessResult result = run_.run({"--yes", "Show me what you can get."});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = run_.tool_result(c.call.id);
    // A result can hold the expected parts and still be an error, so the failure marker is checked
    // on its own.
    EXPECT_EQ(got.find("[Tool call failed]"), std::string::npos) << got;
    for (const auto& part : c.present)
      EXPECT_NE(got.find(part), std::string::npos) << part << "\n" << got;
    // The absent list catches raw base64 of the image passing through as text.
    for (const auto& part : c.absent)
      EXPECT_EQ(got.find(part), std::string::npos) << part << "\n" << got;
  }
  EXPECT_TRUE(children_still_running().empty());
}

TEST_F(ReferenceServers, TheServerGetsItsOwnVariablesButNotTheProviderKey) {
  run_.model().script({call("v1", "mcp__everything__get-env", json::object()), say(std::string(kSuccess))});
  const ProcessResult result = run_.run({"--yes", "What is set?"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::string got = run_.tool_result("v1");
  // The value set in the server's `env` table in SetUp must reach the server.
  EXPECT_NE(got.find("set for the server"), std::string::npos) << got;
  // Inherited variables such as PATH still reach the server.
  EXPECT_NE(got.find("PATH"), std::string::npos) << got;
  // Neither the name nor the value of the provider key may appear in what the server sees.
  EXPECT_EQ(got.find("ZORV_OPENAI_COMPAT_API_KEY"), std::string::npos) << got;
  EXPECT_EQ(got.find("sk-test-secret"), std::string::npos) << got;
}

TEST_F(ReferenceServers, ARemoteServerOverStreamableHttp) {
  const HttpEverything server(everything_);
  ASSERT_TRUE(server.ready(60s)) << "server-everything did not listen on " << server.url();
  // The server is named by url, so zorv connects over HTTP instead of spawning a command.
  run_.configure("\n[mcp_servers.remote]\nurl = " + json(server.url()).dump() + "\n");
  run_.model().script({call("h1", "mcp__remote__echo", {{"message", "over the network"}}), say(std::string(kSuccess))});

  const ProcessResult result = run_.run({"--yes", "Say it back."});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // Exact equality: plain text content comes back unchanged, with nothing added around it.
  EXPECT_EQ(run_.tool_result("h1"), "Echo: over the network") << result.err;
}

} // namespace
} // namespace zorv::test
