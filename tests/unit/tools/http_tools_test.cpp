/*
 * Runs the http_get, http_request and web_fetch tools against a local TestHttpServer whose routes
 * are registered in SetUp before start(). Each test compares the tool's outcome text (the result,
 * or "error: " plus the message) with an expected string. It then reads server_.requests() to see
 * what was actually sent. The /slow route blocks on release_ until TearDown sets it, which lets
 * the timeout test wait out the tools' time limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "network_test_support.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "tools/builtin.h"

namespace zorv::tools {
namespace {

using nlohmann::json;
using test::header_of;
using test::outcome;

// 65535 ASCII bytes, then a two-byte character across the 65536-byte output limit.
const std::string kStraddling = std::string(65535, 'a') + "\xC3\xA9" + std::string(4463, 'b');

class HttpToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables are cleared before any route is served, so they cannot affect where the
    // tools connect during this fixture.
    env_.clear_proxies();
    serve("/text", 200, "hello body");
    serve("/missing", 404, "no such page");
    serve("/teapot", 418, "short and stout");
    serve("/odd", 599, "?");
    // /exact sits exactly at the 65536-byte output limit and must come back unmarked; /straddling
    // and /huge go past it.
    serve("/exact", 200, std::string(65536, 'x'));
    serve("/straddling", 200, kStraddling);
    serve("/huge", 200, std::string(5 * 1024 * 1024, 'h'));
    // A 302 with only a Location header; the first test expects /moved to yield /text's body, so
    // redirects are followed.
    server_.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/text");
    });
    // Tells what arrived: the method, the body and a few headers.
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.body, "text/plain");
    };
    // Registered for six methods, so the echoed body shows which method http_request actually
    // used. Headers are checked through server_.requests() instead.
    server_.server().Get("/echo", echo);
    server_.server().Post("/echo", echo);
    server_.server().Put("/echo", echo);
    server_.server().Patch("/echo", echo);
    server_.server().Delete("/echo", echo);
    server_.server().Options("/echo", echo);
    server_.server().Post("/denied", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content("{\"error\":\"forbidden\"}", "application/json");
    });
    server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.set_content("late", "text/plain");
    });
    server_.start();
  }
  // Unblocks any /slow handler still waiting before server_ is destroyed, so the server's threads
  // can finish.
  void TearDown() override { release_ = true; }

  void serve(const std::string& path, int status, std::string body) {
    // Captures path, status and body by value because the handler runs long after serve returns.
    server_.server().Get(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/plain");
    });
  }

  std::string url(const std::string& path) const { return server_.base_url() + path; }
  static Result<std::string> get(const json& arguments) { return make_http_get_tool()->execute(arguments); }
  static Result<std::string> request(const json& arguments) { return make_http_request_tool()->execute(arguments); }

  // Declared before server_, so it is destroyed after it and still exists while /slow handlers
  // read it.
  std::atomic<bool> release_{false};
  test::ScopedEnv env_;
  test::TestHttpServer server_;
};

std::string truncated(const std::string& shown, std::size_t total) {
  // The truncation marker the tools append, in the same format truncate_output produces in the
  // path guard tests.
  return shown + "\n\n[truncated — " + std::to_string(total) + " bytes total, showing first 65536]";
}

TEST_F(HttpToolsTest, HttpGetReturnsTheBodyAndHeadsErrorStatuses) {
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/text", "hello body"},
      {"/moved", "hello body"},
      {"/missing", "HTTP 404 Not Found\nno such page"},
      {"/teapot", "HTTP 418 I'm a teapot\nshort and stout"},
      {"/odd", "HTTP 599 \n?"},
      {"/exact", std::string(65536, 'x')},
      {"/straddling", truncated(std::string(65535, 'a'), kStraddling.size())},
      {"/huge", std::string(65536, 'h') + "\n\n[truncated — more than 4259840 bytes total, showing first 65536]"},
  };
  // 4259840 is 4194304 plus 65536, so on /huge the GET tool stops reading and reports a lower
  // bound instead of the full 5242880 bytes. /straddling keeps 65535 bytes and drops the split
  // two-byte character. Error statuses get an "HTTP <code> <reason>" line, and the reason is empty
  // for 599.
  for (const auto& c : cases) EXPECT_EQ(outcome(get({{"url", url(c.path)}})), c.expected) << c.path;

  // Nothing is added to the request.
  const auto first = server_.requests().front();
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(header_of(first, "User-Agent"), "");
  EXPECT_EQ(header_of(first, "Accept"), "");
}

TEST_F(HttpToolsTest, HttpGetLeavesUrlCheckingToTheRequest) {
  // A missing or non-string url is refused before any request. The loop shows that another scheme,
  // unparsable text and a closed port still reach the HTTP client and fail there.
  EXPECT_EQ(outcome(get(json::object())), "error: Missing 'url' argument");
  EXPECT_EQ(outcome(get({{"url", 7}})), "error: Missing 'url' argument");
  for (const char* bad : {"ftp://127.0.0.1/file", "not a url", "http://127.0.0.1:1/"}) {
    const std::string got = outcome(get({{"url", bad}}));
    EXPECT_TRUE(got.starts_with("error: HTTP request failed: ")) << bad << ": " << got;
  }
}

TEST_F(HttpToolsTest, HttpRequestSendsTheMethodBodyAndHeaders) {
  // The method is upper-cased before sending, and the JSON-looking body goes out with no
  // Content-Type added.
  EXPECT_EQ(outcome(request({{"url", url("/echo")}, {"method", "patch"}, {"body", "{\"a\":1}"}})),
            "Status: 200\n\nResponse Body:\nPATCH {\"a\":1}");
  EXPECT_EQ(header_of(server_.requests().back(), "Content-Type"), "");

  // A non-string method falls back to GET, HEAD yields an empty body, and error statuses put the
  // same "HTTP <code>" line before the Status block as in http_get.
  const struct {
    json arguments;
    std::string expected;
  } cases[] = {
      {{{"url", url("/echo")}}, "Status: 200\n\nResponse Body:\nGET "},
      {{{"url", url("/echo")}, {"method", "Post"}, {"body", "raw"}}, "Status: 200\n\nResponse Body:\nPOST raw"},
      {{{"url", url("/echo")}, {"method", "PUT"}, {"body", ""}}, "Status: 200\n\nResponse Body:\nPUT "},
      {{{"url", url("/echo")}, {"method", "delete"}}, "Status: 200\n\nResponse Body:\nDELETE "},
      {{{"url", url("/echo")}, {"method", "OPTIONS"}}, "Status: 200\n\nResponse Body:\nOPTIONS "},
      {{{"url", url("/text")}, {"method", "HEAD"}}, "Status: 200\n\nResponse Body:\n"},
      {{{"url", url("/echo")}, {"method", 5}}, "Status: 200\n\nResponse Body:\nGET "},
      {{{"url", url("/denied")}, {"method", "POST"}},
       "HTTP 403 Forbidden\nStatus: 403\n\nResponse Body:\n{\"error\":\"forbidden\"}"},
      {{{"url", url("/odd")}}, "HTTP 599 \nStatus: 599\n\nResponse Body:\n?"},
      {{{"url", url("/straddling")}},
       "Status: 200\n\nResponse Body:\n" + truncated(std::string(65535, 'a'), kStraddling.size())},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(request(c.arguments)), c.expected) << c.arguments.dump();
}

TEST_F(HttpToolsTest, HttpRequestEchoesHeadersAndHidesSensitiveValues) {
  const struct {
    json headers;
    std::string echo;  // empty: no "Request Headers" line
  } cases[] = {
      {{{"X-Api-Key", "sk-live-1"}, {"Accept", "text/plain"}}, "Accept: text/plain, X-Api-Key: ***REDACTED***"},
      {{{"Authorization", "Bearer abc"}, {"X-Auth-Token", "t0k"}, {"Auth", "visible"}},
       "Auth: visible, Authorization: ***REDACTED***, X-Auth-Token: ***REDACTED***"},
      {{{"x-client-secret", "s"}, {"DB-Password", "p"}, {"ApiKey", "k"}, {"X-Trace", "1"}},
       "ApiKey: ***REDACTED***, DB-Password: ***REDACTED***, X-Trace: 1, x-client-secret: ***REDACTED***"},
      {{{"X-Count", 3}, {"X-Flag", true}}, ""},
      {"not an object", ""},
      {json::array({"Accept", "x"}), ""},
  };
  // The echo line lists headers sorted by byte value, so lower-case x-client-secret comes after
  // X-Trace. Names like Authorization and X-Auth-Token are masked while plain Auth is not. A
  // non-string value, a non-object or an array gives no echo line at all.
  for (const auto& c : cases) {
    const std::string expected =
        c.echo.empty() ? "Status: 200\n\nResponse Body:\nGET "
                       : "Status: 200\nRequest Headers: " + c.echo + "\n\nResponse Body:\nGET ";
    EXPECT_EQ(outcome(request({{"url", url("/echo")}, {"headers", c.headers}})), expected) << c.headers.dump();
  }
  // The real values went out.
  const auto requests = server_.requests();
  // Guards the indexing below; requests 0 to 2 belong to the first three cases.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(header_of(requests[0], "X-Api-Key"), "sk-live-1");
  EXPECT_EQ(header_of(requests[0], "Accept"), "text/plain");
  EXPECT_EQ(header_of(requests[1], "Authorization"), "Bearer abc");
  EXPECT_EQ(header_of(requests[1], "X-Auth-Token"), "t0k");
  EXPECT_EQ(header_of(requests[2], "X-Trace"), "1");
}

TEST_F(HttpToolsTest, HttpRequestLeavesOutHeadersThatCannotBeSent) {
  const json headers = {{"Bad Name", "v"}, {"X-Injected", "a\r\nX-Evil: 1"}, {"X-Good", "ok"}, {"", "empty"}};
  // The echo lists every string header, sorted, including those left out of the request. On the
  // wire only X-Good arrives, and the CR LF inside X-Injected's value never becomes a separate
  // X-Evil header.
  EXPECT_EQ(outcome(request({{"url", url("/echo")}, {"headers", headers}})),
            "Status: 200\nRequest Headers: : empty, Bad Name: v, X-Good: ok, X-Injected: a\r\nX-Evil: 1"
            "\n\nResponse Body:\nGET ");
  const auto sent = server_.requests().back();
  EXPECT_EQ(header_of(sent, "X-Good"), "ok");
  EXPECT_EQ(header_of(sent, "X-Injected"), "");
  EXPECT_EQ(header_of(sent, "X-Evil"), "");
}

TEST_F(HttpToolsTest, HttpRequestRefusesBadArgumentsBeforeAnyRequest) {
  const struct {
    json arguments;
    const char* error;
  } cases[] = {
      {json::object(), "Missing 'url' argument"},
      {{{"url", nullptr}}, "Missing 'url' argument"},
      {{{"url", "ftp://127.0.0.1/"}}, "Only http:// and https:// URLs are allowed"},
      {{{"url", "Https://127.0.0.1/"}}, "Only http:// and https:// URLs are allowed"},
      {{{"url", url("/echo")}, {"method", "trace"}}, "Unsupported HTTP method: TRACE"},
      {{{"url", url("/echo")}, {"method", "g\xC3\xA9t"}}, "Unsupported HTTP method: G\xC3\xA9T"},
      {{{"url", url("/echo")}, {"method", ""}}, "Unsupported HTTP method: "},
  };
  // The scheme check is case-sensitive (Https is refused), and the method is upper-cased in the
  // message with non-ASCII bytes left as they are.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(request(c.arguments)), std::string("error: ") + c.error) << c.arguments.dump();
  }
  // No case reached the server, so all these checks happen before connecting.
  EXPECT_TRUE(server_.requests().empty());
  // Sent after the empty check above, so this failed connection cannot affect it.
  const std::string refused = outcome(request({{"url", "http://127.0.0.1:1/"}}));
  EXPECT_TRUE(refused.starts_with("error: HTTP request failed: ")) << refused;
}

// The three tools that fetch a URL give up after 30 seconds; they wait side by side here.
TEST_F(HttpToolsTest, AServerThatNeverAnswersEndsInATimeLimitError) {
  const std::string slow = url("/slow");
  const auto start = std::chrono::steady_clock::now();
  // launch::async gives each tool its own thread, so the three waits overlap and the test takes
  // about 30 seconds rather than 90.
  auto by_get = std::async(std::launch::async, [&] { return outcome(get({{"url", slow}})); });
  auto by_request = std::async(std::launch::async, [&] { return outcome(request({{"url", slow}})); });
  auto by_fetch =
      std::async(std::launch::async, [&] { return outcome(make_web_fetch_tool()->execute({{"url", slow}})); });
  const std::string results[] = {by_get.get(), by_request.get(), by_fetch.get()};
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const char* labels[] = {"error: HTTP request failed: ", "error: HTTP request failed: ", "error: Web fetch failed: "};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(results[i].starts_with(labels[i])) << results[i];
    EXPECT_NE(results[i].find("timed out"), std::string::npos) << results[i];
  }
  // The lower bound shows none gave up early; the upper bound allows scheduling slack while
  // proving the waits overlapped.
  EXPECT_GE(elapsed, std::chrono::seconds(29));
  EXPECT_LT(elapsed, std::chrono::seconds(45));
}

}  // namespace
}  // namespace zorv::tools
