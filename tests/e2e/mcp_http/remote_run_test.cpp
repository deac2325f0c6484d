// A run that calls a tool of a remote MCP server and is interrupted while the call goes on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/agent/scripted_model.h"
#include "support/http_server.h"
#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

using nlohmann::json;

// A remote server whose one tool never answers; it records the cancellations it is sent.
class HangingServer {
public:
  // Requests without an id are acknowledged with 202 and any cancellation among them is recorded.
  // Other requests are answered at once, except tools/call, which gets an event stream that never
  // carries a result.
  HangingServer() {
    server_.server().Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      const json message = json::parse(req.body);
      if (!message.contains("id")) {
        // Only the params of the latest cancellation are kept, as serialized JSON text, for the
        // test to parse later.
        if (message.value("method", "") == "notifications/cancelled") cancelled_ = message["params"].dump();
        res.status = 202;
        return;
      }
      const std::string method = message["method"];
      // This initialize-style result is the default answer for every method other than tools/list
      // and tools/call.
      json result = {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()}};
      if (method == "tools/list") result = {{"tools", json::array({{{"name", "hang"}, {"description", "Waits"}}})}};
      if (method != "tools/call") {
        res.set_content(json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump(), "application/json");
        return;
      }
      // The id is kept in its serialized form, so a numeric id 2 becomes "2" and a string id keeps
      // its quotes; the test compares it with requestId dumped the same way.
      call_id_ = message["id"].dump();
      res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
        // SSE comment lines keep the response going every 20 ms until released_ is set or 60 s
        // pass; a failed write means the client has closed the connection, and returning false
        // ends the provider.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !released_ && std::chrono::steady_clock::now() < until;) {
          if (!sink.write(": busy\n", 7)) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sink.done();
        return true;
      });
    });
    server_.start();
  }
  ~HangingServer() {
    // Setting released_ before stopping lets a provider that is still streaming leave its loop
    // within one 20 ms sleep instead of running up to 60 s.
    released_ = true;
    server_.stop();
  }

  std::string url() const { return server_.base_url() + "/mcp"; }
  std::string call_id() const {
    // call_id_ and cancelled_ are read here under mutex_ and written from the handler, which runs
    // on a server thread.
    std::lock_guard lock(mutex_);
    return call_id_;
  }
  std::string cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

private:
  TestHttpServer server_;
  std::atomic<bool> released_{false};
  mutable std::mutex mutex_;
  std::string call_id_;
  std::string cancelled_;
};

TEST(RemoteMcpRun, AnInterruptSendsTheServerACancellationOfTheCall) {
  ScriptedModel model;
  // The scripted model answers with a single call of the remote "hang" tool, which never returns a
  // result.
  model.script({call("c1", "mcp__remote__hang", json::object())});
  HangingServer server;
  ZorvHome home;
  home.write(".config/zorv/config.toml",
             fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\n"
                         "provider = \"openai-compatible\"\nproviders = [\"openai-compatible\"]\n"
                         "default_model = \"test-model\"\nprovider_base_url = \"{}/v1\"\n"
                         "\n[mcp_servers.remote]\nurl = \"{}\"\n",
                         model.base_url(), server.url()));
  auto env = home.environment();
  env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test-secret";
  PtySession session(zorv_binary(), {"--yes", "wait for it"}, env, home.home().string());
  // Waits up to 30 s until the server has seen tools/call, draining the terminal output meanwhile.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       server.call_id().empty() && std::chrono::steady_clock::now() < until;) {
    session.drain(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(server.call_id().empty()) << session.text();
  // Ctrl+C is sent only once the call is pending, so the interrupt lands while the tool call is
  // still in flight.
  session.send(keys::kCtrlC);
  // 130 is the shell convention for a process ended by SIGINT: 128 plus signal number 2.
  EXPECT_EQ(session.wait_exit(std::chrono::seconds(20)), 130) << session.text();
  // An empty record is parsed as "null", so the is_object assertion fails with the session text
  // instead of json::parse throwing.
  const json cancelled = json::parse(server.cancelled().empty() ? "null" : server.cancelled());
  ASSERT_TRUE(cancelled.is_object()) << session.text();
  // The cancellation must name the same request id the tools/call carried; both sides are compared
  // as dumped JSON.
  EXPECT_EQ(cancelled["requestId"].dump(), server.call_id());
}

} // namespace
} // namespace zorv::test
