// An MCP session with a remote server of the test's own over Streamable HTTP.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "mcp/http_transport.h"
#include "mcp/session.h"
#include "support/fd_capture.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "util/log.h"

namespace zorv::mcp {
namespace {

using nlohmann::json;
using test::RecordedRequest;

// The deadline budget given to each handshake, listing and call that is expected to succeed.
constexpr auto kPatience = std::chrono::seconds(20);
constexpr const char* kTokenVariable = "ZORV_TEST_MCP_TOKEN";
// Contains "SECRET" so the verbose-log check can tell whether the token leaked.
constexpr const char* kToken = "tok-SECRET-77";

// Frames one JSON-RPC message as a server-sent event: a "data:" line ended by the blank line that
// closes the event.
std::string event(const json& message) { return "data: " + message.dump() + "\n\n"; }

// Builds a JSON-RPC success response; the id is copied as is, so string and numeric ids round-trip
// unchanged.
json reply(const json& id, json result) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

// A small remote MCP server: one session, two pages of tools, and a tool call answered on an
// event stream after a ping and a progress notification; `hang` is never answered.
class RemoteServer {
public:
  // A wrong token gets 401 with no body. A message lacking either id or method gets 202: that
  // covers notifications and the client's reply to the server's ping, which has an id but no
  // method.
  RemoteServer() {
    server_.server().Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != std::string("Bearer ") + kToken) {
        res.status = 401;
        return;
      }
      const json message = json::parse(req.body);
      if (!message.contains("id") || !message.contains("method")) {
        res.status = 202;
        return;
      }
      answer(message, res);
    });
    server_.server().Delete("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server_.start();
  }

  ~RemoteServer() {
    released_ = true;
    server_.stop();
  }

  std::string url() const { return server_.base_url() + "/mcp"; }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  bool stream_dropped() const { return stream_dropped_; }

private:
  // Dispatches on the method. Anything that is neither initialize nor tools/list is treated as a
  // tool call and routed by params.name.
  void answer(const json& message, httplib::Response& res) {
    const std::string method = message["method"];
    const json& id = message["id"];
    if (method == "initialize") {
      // The client must send this session id back; the final DELETE is expected to carry it.
      res.set_header("Mcp-Session-Id", "abc-123");
      res.set_content(reply(id, {{"protocolVersion", "2025-06-18"},
                                 {"capabilities", {{"tools", json::object()}}},
                                 {"serverInfo", {{"name", "remote-test"}, {"version", "1.0"}}}})
                          .dump(),
                      "application/json");
    } else if (method == "tools/list") {
      // A request without a cursor gets "echo" plus nextCursor "page-2", and any request with a
      // cursor gets "hang" with no nextCursor, which ends the paging. So a full listing takes two
      // tools/list requests and yields two tools, with "hang" second.
      const bool first = !message["params"].contains("cursor");
      json page = {{"tools", json::array({{{"name", first ? "echo" : "hang"}, {"description", "d"}}})}};
      if (first) page["nextCursor"] = "page-2";
      res.set_content(reply(id, page).dump(), "application/json");
    } else if (message["params"]["name"] == "broken") {
      // A plain-text 500 whose body the client is expected to quote in the error message of that
      // one call.
      res.status = 500;
      res.set_content("database down", "text/plain");
    } else if (message["params"]["name"] == "echo") {
      // One stream holds three events in order: a ping request from the server (id "srv-1") that
      // the client has to answer, a progress notification, and finally the result, which echoes
      // arguments.text.
      const std::string body =
          event({{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", "ping"}}) +
          event({{"jsonrpc", "2.0"},
                 {"method", "notifications/progress"},
                 {"params", {{"progressToken", 1}, {"progress", 1}}}}) +
          event(reply(
              id, {{"content", json::array({{{"type", "text"}, {"text", message["params"]["arguments"]["text"]}}})}}));
      res.set_chunked_content_provider("text/event-stream", [body](std::size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size());
        sink.done();
        return true;
      });
    } else {
      // Every other tool name, "hang" among them, gets a stream that only ever carries comments. A
      // failed write sets stream_dropped_, which the test takes as proof that the client closed
      // the stream after cancelling.
      res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
        // Comments keep the stream alive until the client lets go of it.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !released_ && std::chrono::steady_clock::now() < until;) {
          if (!sink.write(": waiting\n", 10)) {
            stream_dropped_ = true;
            return false;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sink.done();
        return true;
      });
    }
  }

  test::TestHttpServer server_;
  std::atomic<bool> released_{false};
  std::atomic<bool> stream_dropped_{false};
};

std::string header(const RecordedRequest& request, const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? "<none>" : found->second;
}

// Labels each recorded request: DELETE plus its session id, the method name of a request or
// notification, or "reply to <id>" for a response the client sent. Parsing does not throw, so the
// empty body of a DELETE is tolerated.
std::vector<std::string> methods_sent(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> methods;
  for (const auto& r : requests) {
    const json message = json::parse(r.body, nullptr, false);
    if (r.method == "DELETE")
      methods.push_back("DELETE " + header(r, "Mcp-Session-Id"));
    else if (message.contains("method"))
      methods.push_back(message["method"]);
    else
      methods.push_back("reply to " + message["id"].dump());
  }
  return methods;
}

class RemoteSessionTest : public ::testing::Test {
protected:
  // Proxy settings from the outer environment are cleared so requests go to the local server, and
  // the token variable is set before open_session resolves bearer_token_env.
  RemoteSessionTest() {
    env_.clear_proxies();
    env_.set(kTokenVariable, kToken);
  }

  // Returns nullptr after recording a non-fatal failure when the transport cannot be opened, so
  // each test's ASSERT_TRUE(session) stops it there.
  std::unique_ptr<Session> open_session() {
    config::McpServer settings;
    settings.name = "remote";
    settings.url = server_.url();
    settings.bearer_token_env = kTokenVariable;
    auto transport = open_remote_server(settings);
    if (!transport) {
      ADD_FAILURE() << transport.error().message;
      return nullptr;
    }
    return std::make_unique<Session>("remote", std::move(*transport));
  }

  test::ScopedEnv env_;
  RemoteServer server_;
};

TEST_F(RemoteSessionTest, HandshakeToolListAndACallOverAStream) {
  std::string log;
  // Captures stdout while verbosity-3 logging is on; the loggers are flushed and the verbosity
  // reset inside the capture, so every log line lands in `log`.
  log = test::captured_fd(STDOUT_FILENO, [&] {
    log::setup({.verbosity = 3, .color = false});
    auto session = open_session();
    ASSERT_TRUE(session);
    const auto info = session->initialize(std::chrono::steady_clock::now() + kPatience);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->protocol_version, "2025-06-18");
    const auto tools = session->list_tools(std::chrono::steady_clock::now() + kPatience);
    ASSERT_TRUE(tools) << tools.error().message;
    ASSERT_EQ(tools->size(), 2u);
    EXPECT_EQ((*tools)[1].name, "hang");
    // Unlike initialize and list_tools, which take an absolute deadline, call_tool takes a
    // duration.
    const auto called = session->call_tool("echo", {{"text", "hello over http"}}, kPatience);
    ASSERT_TRUE(called) << called.error().message;
    EXPECT_EQ(called->text, "hello over http");
    EXPECT_FALSE(called->is_error);
    session->close();
    log::get("providers")->flush();
    log::get("mcp")->flush();
    log::setup({.verbosity = 0, .color = false});
  });
  const auto requests = server_.requests();
  // Expected order: the handshake, two tools/list pages, the call, the client's reply to the ping
  // it read on the call's stream, and the DELETE that close() sends with the session id.
  EXPECT_EQ(methods_sent(requests),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/list", "tools/list",
                                      "tools/call", "reply to \"srv-1\"", "DELETE abc-123"}));
  // Starts at 1 because the version is only negotiated by the first request; every later request
  // must carry it.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(header(requests[i], "MCP-Protocol-Version"), "2025-06-18") << requests[i].body;
  }
  // Even the most verbose log leaves the token out.
  EXPECT_NE(log.find("POST"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

TEST_F(RemoteSessionTest, ACallWithoutAnswerIsCancelledAndItsStreamDropped) {
  auto session = open_session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->initialize(std::chrono::steady_clock::now() + kPatience));
  // A 500 ms budget; the error message renders it as "0.5 s".
  const auto called = session->call_tool("hang", json::object(), std::chrono::milliseconds(500));
  ASSERT_FALSE(called);
  EXPECT_EQ(called.error().message,
            "MCP server 'remote' did not answer tool 'hang' within 0.5 s; the call was cancelled");
  // The session goes on: the next call is answered.
  const auto echoed = session->call_tool("echo", {{"text", "still here"}}, kPatience);
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(echoed->text, "still here");
  // The server notices the dropped stream only at its next write, so this polls for up to
  // kPatience.
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       !server_.stream_dropped() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(server_.stream_dropped());
  bool cancelled = false;
  for (const auto& r : server_.requests()) {
    const json message = json::parse(r.body, nullptr, false);
    // Only the latest cancellation counts, and it must name request id 2, the id this test expects
    // the hang call to have carried.
    if (message.value("method", "") == "notifications/cancelled") cancelled = message["params"]["requestId"] == 2;
  }
  EXPECT_TRUE(cancelled);
}

// A 500 fails only the call that received it; the next call on the same session must still
// succeed.
TEST_F(RemoteSessionTest, AnHttpErrorFailsOneCallAndTheServerStaysInUse) {
  auto session = open_session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->initialize(std::chrono::steady_clock::now() + kPatience));
  const auto broken = session->call_tool("broken", json::object(), kPatience);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message,
            "MCP server 'remote' could not run tool 'broken': the server answered HTTP 500 Internal Server Error: "
            "database down");
  const auto echoed = session->call_tool("echo", {{"text", "after the error"}}, kPatience);
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(echoed->text, "after the error");
}

TEST_F(RemoteSessionTest, AWrongTokenFailsTheHandshakeNamingTheStatus) {
  // Opening still succeeds with the wrong token; the 401 only appears at initialize, and because
  // the server sent no body the message ends after the status.
  env_.set(kTokenVariable, "wrong");
  auto session = open_session();
  ASSERT_TRUE(session);
  const auto info = session->initialize(std::chrono::steady_clock::now() + kPatience);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message, "the server answered HTTP 401 Unauthorized");
}

} // namespace
} // namespace zorv::mcp
