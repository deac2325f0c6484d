// The Streamable HTTP transport against a server of the test's own.

#include "mcp/http_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/refused_port.h"
#include "support/scoped_env.h"
#include "support/test_ca.h"

namespace zorv::mcp {
namespace {

using nlohmann::json;
using test::RecordedRequest;
using test::TestHttpServer;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Default wait for next(), and the limit for the handlers' polling loops.
constexpr auto kPatience = std::chrono::seconds(20);
constexpr const char* kTokenVariable = "ZORV_TEST_MCP_TOKEN";

// Has both an id and a method, so serve() passes it to the test's handler.
std::string request_text(int id, const std::string& method) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", json::object()}}.dump();
}

// Has no id, so serve() answers it with 202 without calling the handler.
std::string notification_text(const std::string& method, json params = json::object()) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}.dump();
}

// Has no method, so serve() also answers it with 202.
std::string reply_text(const json& id) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}}.dump();
}

// Answers with an event stream written in pieces of `piece` bytes, so that lines and line ends
// are split across reads.
void answer_events(httplib::Response& res, std::string body, std::size_t piece = 3) {
  // Every piece is written within one call of the provider; a failed write, such as when the
  // client has gone, stops the stream by returning false. For example, "data: x\n\n" with piece 3
  // goes out as "dat", "a: " and "x\n\n".
  res.set_chunked_content_provider("text/event-stream",
                                   [body = std::move(body), piece](std::size_t, httplib::DataSink& sink) {
                                     for (std::size_t at = 0; at < body.size(); at += piece) {
                                       if (!sink.write(body.data() + at, std::min(piece, body.size() - at)))
                                         return false;
                                     }
                                     sink.done();
                                     return true;
                                   });
}

// The next thing the transport hands over, as text a test can compare.
std::string next(Transport& transport, Clock::duration wait = kPatience) {
  // receive has three outcomes, mapped in turn to "error: ...", "nothing" when the deadline
  // passes, and the message text.
  auto received = transport.receive(Clock::now() + wait);
  if (!received) return "error: " + received.error().message;
  if (!*received) return "nothing";
  // A message marked oversized must also report a byte count above kMaxMessageBytes; otherwise it
  // is reported as miscounted.
  if ((*received)->oversized) return (*received)->bytes > kMaxMessageBytes ? "oversized" : "oversized, miscounted";
  return (*received)->text;
}

std::string header(const RecordedRequest& request, const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? "<none>" : found->second;
}

class McpHttpTest : public ::testing::Test {
protected:
  // Proxy variables are cleared so that requests to the local server are not sent through a proxy
  // from the environment.
  McpHttpTest() { env_.clear_proxies(); }

  void TearDown() override {
    // Set before stop(), so handlers blocked in wait_for_release return and the server can shut
    // down; server_ is dereferenced here, so each test has to call serve().
    released_ = true;
    server_->stop();
  }

  // Starts the server with `handler` for every POST; notifications and responses get 202.
  void serve(Handler handler, std::optional<test::TlsFiles> tls = std::nullopt) {
    server_ = std::make_unique<TestHttpServer>(std::move(tls));
    server_->server().Post("/mcp", [handler](const httplib::Request& req, httplib::Response& res) {
      // Parsing without exceptions: a body that is not JSON becomes a discarded value, contains()
      // returns false for it, and it gets 202.
      const json message = json::parse(req.body, nullptr, false);
      // Only requests, which have both a method and an id, reach the test's handler.
      if (!message.contains("method") || !message.contains("id")) {
        res.status = 202;
        return;
      }
      handler(req, res);
    });
    // close() ends a session with DELETE, which always gets 200 here.
    server_->server().Delete("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server_->start();
  }

  config::McpServer settings() const {
    config::McpServer server;
    server.name = "remote";
    server.url = server_->base_url() + "/mcp";
    return server;
  }

  std::unique_ptr<Transport> open(const config::McpServer& server) {
    // Opening does not contact the server; failures such as a missing token show up here before
    // anything is sent.
    auto transport = open_remote_server(server);
    if (!transport) {
      // The failure is recorded and nullptr returned, so the caller's ASSERT_TRUE(transport) ends
      // the test.
      ADD_FAILURE() << transport.error().message;
      return nullptr;
    }
    return std::move(*transport);
  }

  std::vector<RecordedRequest> requests_with(const std::string& method) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server_->requests()) {
      const json message = json::parse(request.body, nullptr, false);
      // Bodies that are not JSON objects are skipped instead of throwing.
      if (message.is_object() && message.value("method", "") == method) found.push_back(request);
    }
    return found;
  }

  // Holds a handler until the test lets it go (or gives up after a while).
  void wait_for_release() const {
    // Polls every 5 ms and gives up after 60 s, so a test that never releases cannot block the
    // server forever.
    for (auto until = Clock::now() + std::chrono::seconds(60); !released_ && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  test::ScopedEnv env_;
  std::unique_ptr<TestHttpServer> server_;
  // Atomic because handler threads read it while the test thread sets it.
  std::atomic<bool> released_{false};
};

// Answers each request with its reply as one JSON body; the answer to `initialize` names a
// session.
Handler json_replies() {
  return [](const httplib::Request& req, httplib::Response& res) {
    // Throwing parse is acceptable here because serve() passes on only bodies that parsed as
    // objects with a method and an id.
    const json message = json::parse(req.body);
    if (message["method"] == "initialize") res.set_header("Mcp-Session-Id", "session-1");
    res.set_content(reply_text(message["id"]), "application/json");
  };
}

TEST_F(McpHttpTest, SendsTheSessionVersionAndTokenWithEveryLaterMessage) {
  serve(json_replies());
  env_.set(kTokenVariable, "secret-token");
  auto server = settings();
  // The transport reads the token from this variable when it is opened, so the variable is set
  // first.
  server.bearer_token_env = kTokenVariable;
  auto transport = open(server);
  ASSERT_TRUE(transport);

  ASSERT_TRUE(transport->send(request_text(1, "initialize")));
  EXPECT_EQ(next(*transport), reply_text(1));
  // Set after the initialize reply, so only later messages carry the version header.
  transport->set_protocol_version("2025-11-25");
  ASSERT_TRUE(transport->send(notification_text("notifications/initialized")));
  ASSERT_TRUE(transport->send(request_text(2, "tools/list")));
  EXPECT_EQ(next(*transport), reply_text(2));
  transport->close();

  const auto requests = server_->requests();
  // Four requests: initialize, the initialized notification, tools/list, and the DELETE sent by
  // close().
  ASSERT_EQ(requests.size(), 4u);
  // The notification reached the server before the request sent after it.
  EXPECT_NE(requests[1].body.find("notifications/initialized"), std::string::npos);
  EXPECT_NE(requests[2].body.find("tools/list"), std::string::npos);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    SCOPED_TRACE(request.method + " " + request.body);
    // Index 3 is the DELETE from close(); content headers are checked only on the POSTs.
    EXPECT_EQ(request.method, i < 3 ? "POST" : "DELETE");
    if (i < 3) {
      EXPECT_EQ(header(request, "Content-Type"), "application/json");
      EXPECT_EQ(header(request, "Accept"), "application/json, text/event-stream");
    }
    EXPECT_EQ(header(request, "Authorization"), "Bearer secret-token");
    // The first message goes out before the server has named a session or a version was set, so it
    // carries neither header.
    EXPECT_EQ(header(request, "Mcp-Session-Id"), i == 0 ? "<none>" : "session-1");
    EXPECT_EQ(header(request, "MCP-Protocol-Version"), i == 0 ? "<none>" : "2025-11-25");
  }
}

TEST_F(McpHttpTest, AStreamCarriesTheServersRequestsAndNotificationsBeforeTheReply) {
  const std::string ping = json{{"jsonrpc", "2.0"}, {"id", "s1"}, {"method", "ping"}}.dump();
  const std::string progress =
      notification_text("notifications/progress", {{"progressToken", 7}, {"progress", 1}, {"total", 2}});
  serve([&](const httplib::Request& req, httplib::Response& res) {
    const json message = json::parse(req.body);
    // The server's own ping request (id "s1") and a progress notification come before the reply to
    // request 3, all on one stream.
    answer_events(res, "event: message\ndata: " + ping + "\n\ndata: " + progress +
                           "\n\ndata: " + reply_text(message["id"]) + "\n\n");
  });
  auto transport = open(settings());
  ASSERT_TRUE(transport);

  ASSERT_TRUE(transport->send(request_text(3, "tools/call")));
  EXPECT_EQ(next(*transport), ping);
  EXPECT_EQ(next(*transport), progress);
  // The client's answer to the ping, sent while request 3 is still open.
  ASSERT_TRUE(transport->send(reply_text("s1")));
  EXPECT_EQ(next(*transport), reply_text(3));
  transport->close();
  // The answer to the ping went out as a message of its own.
  const auto requests = server_->requests();
  // That answer was its own POST, which serve() answered with 202.
  EXPECT_TRUE(std::ranges::any_of(requests, [](const auto& r) { return r.body == reply_text("s1"); }));
}

TEST_F(McpHttpTest, ReadsEventStreamsInEveryLineStyle) {
  const std::string reply = reply_text(1);
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"line feeds", "data: {\"a\":1}\n\ndata: " + reply + "\n\n", {"{\"a\":1}", reply}},
      {"CRLF", "data: {\"a\":1}\r\n\r\ndata: " + reply + "\r\n\r\n", {"{\"a\":1}", reply}},
      {"lone CR", "data: {\"a\":1}\r\rdata: " + reply + "\r\r", {"{\"a\":1}", reply}},
      {"data lines joined",
       "data: {\"jsonrpc\":\"2.0\",\ndata:\"id\":1,\r\ndata: \"result\":{}}\n\n",
       {"{\"jsonrpc\":\"2.0\",\n\"id\":1,\n\"result\":{}}"}},
      {"comments and other events skipped",
       ": keep-alive\n\nevent: ping\ndata: {\"b\":2}\n\n: more\nevent: message\ndata: " + reply + "\n\n",
       {reply}},
      {"events without data skipped", "id: 7\nretry: 100\ndata:\n\nid: 8\n\ndata: " + reply + "\n\n", {reply}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "data: " +
           reply + "\n\n",
       {reply}},
      {"unfinished event dropped",
       "data: " + reply + "\n",
       {"error: the server closed the event stream without answering the request"}},
  };
  // The handler reads the current case through this pointer, which is set before each transport
  // sends its request.
  const Case* current = nullptr;
  serve([&](const httplib::Request&, httplib::Response& res) { answer_events(res, current->stream); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    // A new transport for each case, so what is left over from one stream cannot leak into the
    // next.
    auto transport = open(settings());
    ASSERT_TRUE(transport);
    ASSERT_TRUE(transport->send(request_text(1, "tools/list")));
    for (const auto& expected : c.expected)
      EXPECT_EQ(next(*transport), expected);
    transport->close();
  }
}

TEST_F(McpHttpTest, AnswersThatAreNotARepliesAreClearErrors) {
  env_.set(kTokenVariable, "tok-123");
  struct Case {
    const char* name;
    Handler answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"server error",
       [](const httplib::Request&, httplib::Response& res) {
         // The line feed and the escape character in the body each become a space, so
         // "boom\n\x1b[31mred" is shown as "boom  [31mred".
         res.status = 500;
         res.set_content("boom\n\x1b[31mred", "text/plain");
       },
       "error: the server answered HTTP 500 Internal Server Error: boom  [31mred"},
      {"token echoed back",
       [](const httplib::Request& req, httplib::Response& res) {
         res.status = 401;
         // The server sends the Authorization header back; the expected message shows the token
         // replaced by ***.
         res.set_content("bad credentials: " + req.get_header_value("Authorization"), "text/plain");
       },
       "error: the server answered HTTP 401 Unauthorized: bad credentials: ***"},
      {"web page",
       [](const httplib::Request&, httplib::Response& res) { res.set_content("<html></html>", "text/html"); },
       "error: the server answered HTTP 200 OK with content type 'text/html', neither JSON nor an event stream"},
      {"no reply", [](const httplib::Request&, httplib::Response& res) { res.status = 202; },
       "error: the server answered HTTP 202 Accepted with no reply"},
      {"stream ends early",
       [](const httplib::Request&, httplib::Response& res) {
         answer_events(res, "data: " + notification_text("notifications/message") + "\n\n");
       },
       "error: the server closed the event stream without answering the request"},
  };
  const Case* current = nullptr;
  serve([&](const httplib::Request& req, httplib::Response& res) { current->answer(req, res); });
  auto server = settings();
  server.bearer_token_env = kTokenVariable;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    auto transport = open(server);
    ASSERT_TRUE(transport);
    ASSERT_TRUE(transport->send(request_text(1, "tools/list")));
    std::string got = next(*transport);
    // In the "stream ends early" case the notification arrives first and is skipped to reach the
    // error.
    if (got.starts_with("{\"jsonrpc\"")) got = next(*transport); // the notification of the stream
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(McpHttpTest, ARefusedConnectionIsAnError) {
  config::McpServer server;
  server.name = "remote";
  server.url = "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/mcp";
  // The port is meant to refuse connections, so nothing here ever answers this transport.
  serve(json_replies()); // only so that TearDown has a server to stop
  auto transport = open(server);
  ASSERT_TRUE(transport);
  // Sending still succeeds; the failed connection shows up only as the next received item.
  ASSERT_TRUE(transport->send(request_text(1, "initialize")));
  const std::string got = next(*transport);
  EXPECT_TRUE(got.starts_with("error: the request to the server failed: ")) << got;
}

TEST_F(McpHttpTest, ANotFoundAfterTheHandshakeEndsTheSession) {
  serve([](const httplib::Request& req, httplib::Response& res) {
    const json message = json::parse(req.body);
    // Only initialize succeeds and names a session; every later request gets 404.
    if (message["method"] == "initialize") {
      res.set_header("Mcp-Session-Id", "session-1");
      res.set_content(reply_text(message["id"]), "application/json");
    } else {
      res.status = 404;
    }
  });
  auto transport = open(settings());
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->send(request_text(1, "initialize")));
  EXPECT_EQ(next(*transport), reply_text(1));
  ASSERT_TRUE(transport->send(request_text(2, "tools/list")));
  EXPECT_EQ(next(*transport), "error: the server ended the session");
  // Once the session has ended, a send fails at once with the same message.
  const auto again = transport->send(request_text(3, "tools/list"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "the server ended the session");
  transport->close();
  // The server already ended the session, so close() sends no DELETE.
  EXPECT_TRUE(std::ranges::none_of(server_->requests(), [](const auto& r) { return r.method == "DELETE"; }));
}

TEST_F(McpHttpTest, AMessageOverTheLimitIsDroppedAndTheNextOneStillArrives) {
  // 1024 bytes over the limit, as a JSON string body.
  const std::string huge(kMaxMessageBytes + 1024, 'x');
  serve([&](const httplib::Request& req, httplib::Response& res) {
    const json message = json::parse(req.body);
    if (message["method"] == "tools/list") {
      res.set_content("\"" + huge + "\"", "application/json");
    } else {
      // The oversized event comes first in 64 KiB pieces; the reply behind it on the same stream
      // still has to arrive.
      answer_events(res, "data: \"" + huge + "\"\n\ndata: " + reply_text(message["id"]) + "\n\n", 64 * 1024);
    }
  });
  auto transport = open(settings());
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->send(request_text(1, "tools/call")));
  EXPECT_EQ(next(*transport), "oversized");
  EXPECT_EQ(next(*transport), reply_text(1));
  ASSERT_TRUE(transport->send(request_text(2, "tools/list")));
  // A plain JSON body over the limit is reported as oversized as well.
  EXPECT_EQ(next(*transport), "oversized");
}

TEST_F(McpHttpTest, WaitingEndsAtTheDeadlineAndACancelledRequestSaysNoMore) {
  std::atomic<bool> late_reply_sent{false};
  serve([&](const httplib::Request& req, httplib::Response& res) {
    const json message = json::parse(req.body);
    if (message["id"] == 5) {
      res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
        const std::string progress = "data: " + notification_text("notifications/progress") + "\n\n";
        sink.write(progress.data(), progress.size());
        // The stream stays open after the progress notification until the test sets released_.
        wait_for_release();
        const std::string reply = "data: " + reply_text(5) + "\n\n";
        sink.write(reply.data(), reply.size());
        // Marks that the reply to the cancelled request has been written, which the handler for
        // the next request waits on.
        late_reply_sent = true;
        sink.done();
        return true;
      });
      return;
    }
    // The next request is answered only once the cancelled one has had its reply written.
    for (auto until = Clock::now() + kPatience; !late_reply_sent && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    res.set_content(reply_text(message["id"]), "application/json");
  });
  auto transport = open(settings());
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->send(request_text(5, "tools/call")));
  EXPECT_EQ(next(*transport), notification_text("notifications/progress"));
  // The handler is blocked, so a 200 ms wait ends with nothing received.
  EXPECT_EQ(next(*transport, std::chrono::milliseconds(200)), "nothing");

  ASSERT_TRUE(transport->send(notification_text("notifications/cancelled", {{"requestId", 5}})));
  // Released only after the cancellation has gone out, so the late reply to request 5 comes after
  // it.
  released_ = true;
  ASSERT_TRUE(transport->send(request_text(6, "tools/list")));
  // The first item is the reply to 6: the late reply to the cancelled request 5 is never handed
  // over.
  EXPECT_EQ(next(*transport), reply_text(6));
  // Exactly one cancellation reached the server.
  EXPECT_EQ(requests_with("notifications/cancelled").size(), 1u);
}

TEST_F(McpHttpTest, ClosingDoesNotWaitForAnOpenStream) {
  serve([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      // Released only in TearDown, so the stream is still open when close() runs.
      wait_for_release();
      sink.done();
      return true;
    });
  });
  auto transport = open(settings());
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->send(request_text(1, "tools/call")));
  // Wait until the request is at the server.
  for (auto until = Clock::now() + kPatience; server_->requests().empty() && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto start = Clock::now();
  transport->close();
  // close() returns within 15 s even though the stream is still open.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(next(*transport), "error: the connection is closed");
  const auto after = transport->send(request_text(2, "tools/list"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "the connection is closed");
}

TEST_F(McpHttpTest, TheTokenVariableMustHoldAToken) {
  serve(json_replies());
  // nullptr stands for an unset variable and "" for an empty one; both have to be refused.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    if (value)
      env_.set(kTokenVariable, value);
    else
      env_.unset(kTokenVariable);
    auto server = settings();
    server.bearer_token_env = kTokenVariable;
    // Calls open_remote_server directly, because the helper open() would record the expected
    // failure as a test failure.
    const auto transport = open_remote_server(server);
    ASSERT_FALSE(transport);
    EXPECT_EQ(transport.error().message, std::string("environment variable ") + kTokenVariable + " is not set");
  }
}

TEST_F(McpHttpTest, TrustsTheCertificateFileOverTls) {
  test::TestCa ca;
  serve(json_replies(), ca.issue("mcp", {"localhost"}));
  // The client finds the test CA through SSL_CERT_FILE, so the server's certificate for localhost
  // is accepted and initialize gets its reply.
  env_.set("SSL_CERT_FILE", ca.ca_cert().string());
  auto transport = open(settings());
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->send(request_text(1, "initialize")));
  EXPECT_EQ(next(*transport), reply_text(1));
}

} // namespace
} // namespace zorv::mcp
