/*
 * Integration tests for the MCP client Session against a fault-injecting server program
 * (MCP_FAULT_SERVER_PATH), whose behaviour is chosen by its --mode argument. Each test starts the
 * server over stdio with start_local_server, wraps the transport in a Session, calls initialize
 * and then list_tools or call_tool, and may close it. The server appends progress lines to a
 * marker file, and wait_for_mark polls that file so tests can confirm what the server received,
 * such as a cancellation. The cases cover start-up outcomes, protocol faults, timeouts, memory
 * use, environment passing, cleanup on close and interruption.
 */
#include "mcp/session.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/stdio_transport.h"
#include "support/fd_capture.h"
#include "support/process_watch.h"
#include "support/temp_home.h"
#include "util/env_rules.h"
#include "util/interrupt.h"

namespace zorv::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds a server entry that runs the fault program in the given mode and tells it where to write
// its marker lines.
config::McpServer fault_server(const std::string& mode, const std::filesystem::path& marker) {
  config::McpServer server;
  server.name = "fault";
  server.command = MCP_FAULT_SERVER_PATH;
  server.args = {"--mode", mode, "--marker", marker.string()};
  return server;
}

// Records a non-fatal failure and returns null when the process cannot start, so callers ASSERT on
// the pointer.
std::unique_ptr<Session> start_session(const config::McpServer& server) {
  auto transport = start_local_server(server);
  if (!transport) {
    ADD_FAILURE() << transport.error().message;
    return nullptr;
  }
  return std::make_unique<Session>(server.name, std::move(*transport));
}

// Reads the marker whole on each call, so a poll sees every line appended since the last one.
std::vector<std::string> marker_lines(const std::filesystem::path& marker) {
  std::istringstream text(test::read_file(marker));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  return lines;
}

// Waits until the marker holds a line starting with `prefix`; that line, or empty.
std::string wait_for_mark(const std::filesystem::path& marker, const std::string& prefix) {
  // The 20-second cap makes a server that never writes the line fail the test instead of hanging
  // it; polling runs every 10 ms.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    for (const std::string& line : marker_lines(marker)) {
      if (line.starts_with(prefix)) return line;
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// initialize and list_tools take absolute deadlines on the session's Clock, while call_tool takes
// a duration; in(10s) is now plus ten seconds.
Clock::time_point in(std::chrono::milliseconds duration) { return Clock::now() + duration; }

std::vector<std::string> names_of(const std::vector<RemoteTool>& tools) {
  std::vector<std::string> names;
  for (const RemoteTool& tool : tools)
    names.push_back(tool.name);
  return names;
}

const std::vector<std::string> kFaultServerTools = {"echo", "add", "a.b", "picture", "fails", "env"};

TEST(McpSession, HappyPathKeepsTheServersStderrOffTheTerminal) {
  const test::ChildrenGuard children;
  const test::TempDir dir;
  std::unique_ptr<Session> session;
  std::vector<RemoteTool> tools;
  std::vector<std::pair<std::string, Result<CallResult>>> calls;
  // The body runs with stderr captured. An ASSERT inside it returns only from the lambda, which is
  // why results are stored and checked afterwards.
  const std::string terminal = test::captured_fd(STDERR_FILENO, [&] {
    session = start_session(fault_server("normal", dir.path() / "marker"));
    ASSERT_TRUE(session);
    auto info = session->initialize(in(10s));
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->name, "fault-server");
    EXPECT_EQ(info->version, "1.0");
    EXPECT_EQ(info->protocol_version, "2025-11-25");
    auto listed = session->list_tools(in(10s));
    ASSERT_TRUE(listed) << listed.error().message;
    tools = *listed;
    calls.emplace_back("echo", session->call_tool("echo", {{"text", "hi there"}}, 10s));
    calls.emplace_back("add", session->call_tool("add", {{"a", 2}, {"b", 3}}, 10s));
    calls.emplace_back("picture", session->call_tool("picture", json::object(), 10s));
    session->close();
  });
  EXPECT_EQ(terminal, "");
  EXPECT_EQ(names_of(tools), kFaultServerTools);
  ASSERT_FALSE(tools.empty());
  EXPECT_EQ(tools[0].description, "Echoes back the input\nSecond line");
  EXPECT_EQ(tools[0].input_schema["properties"]["text"]["type"], "string");
  const std::pair<std::string, std::string> expected[] = {
      {"echo", "hi there"}, {"add", "5"}, {"picture", "[image: image/png, 8 bytes]\n{\"height\":1,\"width\":1}"}};
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(calls[i].second) << calls[i].first << ": " << calls[i].second.error().message;
    EXPECT_EQ(calls[i].second->text, expected[i].second) << calls[i].first;
  }
  const std::vector<std::string> marks = marker_lines(dir.path() / "marker");
  // at(1) throws if the marker has fewer than two lines, and gtest reports that as a failure.
  EXPECT_EQ(marks.at(1), "initialized");
}

TEST(McpSession, StartupOutcomes) {
  struct Case {
    std::string mode;
    // Empty when the start-up succeeds.
    std::string error;
    std::string protocol_version = "2025-11-25";
  };
  // "paged" succeeds, and "old-version" negotiates the older revision. "no-init" runs past the 500
  // ms deadline, reported as 0.5 s.
  const Case cases[] = {
      {"paged", ""},
      {"old-version", "", "2024-11-05"},
      {"no-init", "no answer to initialize within 0.5 s"},
      {"exit", "the server exited with status 3"},
      {"bad-version", "the server speaks MCP revision '1999-01-01', which zorv does not support (it speaks 2025-11-25, "
                      "2025-06-18, 2025-03-26, 2024-11-05)"},
  };
  // Each case has its own guard and directory, so a failed case leaves no processes or files for
  // the next.
  for (const Case& c : cases) {
    const test::ChildrenGuard children;
    const test::TempDir dir;
    auto session = start_session(fault_server(c.mode, dir.path() / "marker"));
    ASSERT_TRUE(session) << c.mode;
    auto info = session->initialize(in(500ms));
    if (!c.error.empty()) {
      ASSERT_FALSE(info) << c.mode;
      EXPECT_EQ(info.error().message, c.error) << c.mode;
      // A failed start-up ends the case, since listing tools needs a working session.
      continue;
    }
    ASSERT_TRUE(info) << c.mode << ": " << info.error().message;
    EXPECT_EQ(info->protocol_version, c.protocol_version) << c.mode;
    auto tools = session->list_tools(in(10s));
    ASSERT_TRUE(tools) << c.mode << ": " << tools.error().message;
    // A paged listing still yields the full tool list in order.
    EXPECT_EQ(names_of(*tools), kFaultServerTools) << c.mode;
  }
}

TEST(McpSession, MissingProgramFailsWithTheSystemsReason) {
  config::McpServer server;
  server.name = "ghost";
  server.command = "/nonexistent/mcp-server";
  auto transport = start_local_server(server);
  ASSERT_FALSE(transport);
  // The message carries the system's text and errno 2, in the form "(os error 2)".
  EXPECT_EQ(transport.error().message, "No such file or directory (os error 2)");
}

TEST(McpSession, CallFaults) {
  struct Case {
    std::string mode;
    std::string tool;
    json arguments;
    std::chrono::milliseconds timeout;
    // The call's text, or its error when `fails`.
    bool fails;
    std::string outcome;
    // A marker line (by its start) the server must have written, if any.
    std::string mark;
    // What an `echo` of "again" gives afterwards: its text, or the error it fails with.
    bool again_fails;
    std::string again;
  };
  // "crash-on-call" exits with status 7 on the call, and the follow-up echo reports the same exit
  // at once.
  const std::string not_running = "MCP server 'fault' is not running: the server exited with status 7";
  // "garbage" sends lines that are not JSON around its answer. "out-of-order" sends its own ping
  // and sampling requests first, and the marker shows the ping answered and the sampling refused.
  // "huge" overflows the 8 MiB limit, yet the session stays usable. "hang" and "deaf" hit the 500
  // ms limit, and "hang" logs the cancellation it received.
  const Case cases[] = {
      {"normal", "fails", json::object(), 10s, false, "the tool failed on purpose", "", false, "again"},
      {"normal", "nope", json::object(), 10s, true,
       "MCP server 'fault' refused tool 'nope': Unknown tool: nope (code -32602)", "", false, "again"},
      {"crash-on-call", "echo", {{"text", "x"}}, 30s, true, not_running, "call echo 3", true, not_running},
      {"garbage", "echo", {{"text", "through the noise"}}, 10s, false, "through the noise", "", false, "again"},
      {"out-of-order", "echo", {{"text", "mine"}}, 10s, false, "mine", "pong \"ping-1\"", false, "again"},
      {"out-of-order", "echo", {{"text", "mine"}}, 10s, false, "mine", "refused \"sample-1\"", false, "again"},
      {"huge",
       "echo",
       {{"text", "x"}},
       30s,
       true,
       "MCP server 'fault' sent a message larger than 8 MiB; it was discarded",
       "",
       false,
       "again"},
      {"hang",
       "echo",
       {{"text", "x"}},
       500ms,
       true,
       "MCP server 'fault' did not answer tool 'echo' within 0.5 s; the call was cancelled",
       "cancelled 3",
       false,
       "again"},
      // A server that no longer reads: a message larger than the pipe must not block zorv.
      {"deaf",
       "echo",
       {{"text", std::string(1 << 20, 'x')}},
       500ms,
       true,
       "MCP server 'fault' did not answer tool 'echo' within 0.5 s; the call was cancelled",
       "",
       true,
       ""},
  };
  for (const Case& c : cases) {
    // Labels every failure in this iteration with its mode and tool.
    SCOPED_TRACE(c.mode + " " + c.tool);
    const test::ChildrenGuard children;
    const test::TempDir dir;
    auto session = start_session(fault_server(c.mode, dir.path() / "marker"));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->initialize(in(10s)));
    ASSERT_TRUE(session->list_tools(in(10s)));
    auto result = session->call_tool(c.tool, c.arguments, c.timeout);
    if (c.fails) {
      // The message is evaluated only when the assertion fails, that is when result holds a value,
      // so result->text is valid there.
      ASSERT_FALSE(result) << result->text;
      EXPECT_EQ(result.error().message, c.outcome);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->text, c.outcome);
    }
    if (!c.mark.empty()) {
      // wait_for_mark returns the whole line, so comparing it with the prefix demands an exact
      // line.
      EXPECT_EQ(wait_for_mark(dir.path() / "marker", c.mark), c.mark);
    }
    // No follow-up call is made after the deaf case.
    if (c.mode == "deaf") continue;
    // A dead server fails later calls at once, long before their time limit.
    const auto start = std::chrono::steady_clock::now();
    // A 30 s limit against the 20 s bound tells failing at once apart from timing out.
    auto again = session->call_tool("echo", {{"text", "again"}}, 30s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    if (c.again_fails) {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message, c.again);
    } else {
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(again->text, c.again);
    }
  }
}

TEST(McpSession, HundredMegabyteAnswerKeepsMemorySmall) {
  const test::ChildrenGuard children;
  const test::TempDir dir;
  auto session = start_session(fault_server("huge", dir.path() / "marker"));
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->initialize(in(10s)));
  // Resets the peak so that earlier tests do not hide a rise (ignored where unsupported).
  std::ofstream("/proc/self/clear_refs") << "5";
  // Peak resident size of this process in KiB, read before the oversized answer.
  const long before = test::peak_rss_kib();
  auto result = session->call_tool("echo", {{"text", "x"}}, 60s);
  // The rest of the answer is read and dropped on the way to the next one.
  auto again = session->call_tool("echo", {{"text", "again"}}, 60s);
  const long after = test::peak_rss_kib();
  ASSERT_FALSE(result);
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_GT(before, 0);
#if !defined(__SANITIZE_ADDRESS__) // AddressSanitizer keeps freed blocks in quarantine, so RSS says nothing there
  // 32 * 1024 KiB is 32 MiB of growth, well below the answer's size, so the answer was not held in
  // memory.
  EXPECT_LT(after - before, 32 * 1024) << "peak RSS grew from " << before << " KiB to " << after << " KiB";
#endif
}

TEST(McpSession, ConfiguredEnvironmentReachesTheServerWithoutWithheldVariables) {
  const test::ChildrenGuard children;
  const test::TempDir dir;
  ::setenv("ZORV_MCP_TEST_SECRET", "do-not-pass", 1);
  // Set in this process but marked as withheld, so a server started later must not see it.
  env_rules::withhold_from_children("ZORV_MCP_TEST_SECRET");
  config::McpServer server = fault_server("normal", dir.path() / "marker");
  // server.env adds a variable for this server only.
  server.env = {{"ZORV_MCP_TEST_SETTING", "configured"}};
  auto session = start_session(server);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->initialize(in(10s)));
  const std::pair<std::string, std::string> cases[] = {
      {"ZORV_MCP_TEST_SETTING", "configured"},
      {"ZORV_MCP_TEST_SECRET", "(unset)"},
  };
  for (const auto& [name, value] : cases) {
    // The "env" tool reports a variable's value, or "(unset)".
    auto result = session->call_tool("env", {{"name", name}}, 10s);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, value) << name;
  }
  ::unsetenv("ZORV_MCP_TEST_SECRET");
}

TEST(McpSession, CloseLeavesNothingOfTheServerBehind) {
  const test::ChildrenGuard children;
  const test::TempDir dir;
  const auto marker = dir.path() / "marker";
  auto session = start_session(fault_server("leave-child", marker));
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->initialize(in(10s)));
  const std::string child_line = wait_for_mark(marker, "child ");
  ASSERT_FALSE(child_line.empty());
  // The marker line reads "child <pid>"; substr(6) skips "child ".
  const pid_t left_behind = std::stoi(child_line.substr(6));
  ASSERT_TRUE(test::process_running(left_behind));
  const auto start = std::chrono::steady_clock::now();
  session->close();
  // close must finish within 3 s even though the server left a descendant running.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(test::process_running(left_behind));
  // No child of this test process is still running afterwards.
  EXPECT_TRUE(test::children_still_running(0ms).empty());
  auto after = session->call_tool("echo", {{"text", "x"}}, 1s);
  ASSERT_FALSE(after);
  // After close, calls fail at once with a closed-connection reason.
  EXPECT_EQ(after.error().message, "MCP server 'fault' is not running: the connection was closed");
}

TEST(McpSession, InterruptDuringACallSendsTheCancellation) {
  const test::TempDir dir;
  const auto marker = dir.path() / "marker";
  // EXPECT_EXIT runs the block in a separate child process, so the SIGINT and the exit affect only
  // that child. 130 is 128 plus SIGINT's number 2.
  EXPECT_EXIT(
      {
        interrupt::install_handlers();
        auto session = start_session(fault_server("hang", marker));
        if (!session || !session->initialize(in(10s))) std::_Exit(1);
        std::thread interrupter([&] {
          // Interrupts only once the server has logged the call. The _Exit codes 1, 2 and 3 show
          // which step went wrong, and none equals 130.
          if (wait_for_mark(marker, "call echo").empty()) std::_Exit(2);
          ::kill(::getpid(), SIGINT);
        });
        interrupter.detach();
        [[maybe_unused]] auto ignored = session->call_tool("echo", {{"text", "x"}}, 60s);
        std::_Exit(3);
      },
      testing::ExitedWithCode(130), "");
  // The server logged the cancellation, so it was sent before the child exited with 130.
  EXPECT_EQ(wait_for_mark(marker, "cancelled"), "cancelled 2");
}

} // namespace
} // namespace zorv::mcp
