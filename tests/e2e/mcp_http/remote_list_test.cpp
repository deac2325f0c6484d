// `zorv mcp list` with servers reached over Streamable HTTP.

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/refused_port.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

using nlohmann::json;

// The bearer token the test server accepts; its "SECRET" part is what the verbose-log check
// searches for, so any copy of the token in the output fails the test.
constexpr const char* kToken = "tok-SECRET-41";

// A remote server with one tool that wants `kToken`.
class ListedServer {
public:
  // Registers the POST and DELETE handlers on /mcp and then starts listening, so url() is usable
  // as soon as construction returns.
  ListedServer() {
    server_.server().Post("/mcp", [](const httplib::Request& req, httplib::Response& res) {
      // A wrong or missing token gets 401 with a body that echoes the Authorization header back,
      // so it is the client that must mask the token when it reports the body; the expected
      // listing shows "***" in its place.
      if (req.get_header_value("Authorization") != std::string("Bearer ") + kToken) {
        res.status = 401;
        res.set_content(std::string("no entry for ") + req.get_header_value("Authorization"), "text/plain");
        return;
      }
      const json message = json::parse(req.body);
      // A message without an id is a notification; it gets 202 and no body.
      if (!message.contains("id")) {
        res.status = 202;
        return;
      }
      // Every request with an id is answered with this one-tool list unless it is initialize. The
      // description has two lines, and the expected listing shows only the first.
      json result = {{"tools", json::array({{{"name", "echo"}, {"description", "Echoes over HTTP\nsecond line"}}})}};
      if (message["method"] == "initialize") {
        res.set_header("Mcp-Session-Id", "list-session");
        result = {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()}};
      }
      res.set_content(json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump(), "application/json");
    });
    // Answering DELETE with 200 lets each session close cleanly after it has been listed.
    server_.server().Delete("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server_.start();
  }

  std::string url() const { return server_.base_url() + "/mcp"; }

private:
  TestHttpServer server_;
};

// Both configured servers use the same URL and differ only in their token variable: "remote"
// resolves to kToken and "stranger" to a rejected value. The provider URL points at a refused
// port, so nothing answers there.
TEST(RemoteMcpList, ListsARemoteServersToolsAndNamesTheStatusOfOneThatRefuses) {
  ListedServer server;
  ZorvHome home;
  home.write(".config/zorv/config.toml",
             fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\n"
                         "provider = \"openai-compatible\"\nproviders = [\"openai-compatible\"]\n"
                         "default_model = \"test-model\"\nprovider_base_url = \"http://127.0.0.1:{}/v1\"\n"
                         "\n[mcp_servers.remote]\nurl = \"{}\"\nbearer_token_env = \"REMOTE_TOKEN\"\n"
                         "\n[mcp_servers.stranger]\nurl = \"{}\"\nbearer_token_env = \"STRANGER_TOKEN\"\n",
                         refused_port(), server.url(), server.url()));
  RunSpec invocation;
  invocation.env = home.environment();
  invocation.env["REMOTE_TOKEN"] = kToken;
  // This rejected token also contains "SECRET", so the log check covers a token the server echoed
  // back in its 401 body.
  invocation.env["STRANGER_TOKEN"] = "guess-SECRET-2";
  invocation.env["CI"] = "true";

  invocation.args = {"mcp", "list"};
  const auto listed = home.run(invocation);
  // The listing is expected to exit with 1 because one server failed, yet it still prints both
  // entries, with the HTTP status of the one that refused.
  EXPECT_EQ(listed.status, 1) << listed.err;
  EXPECT_EQ(listed.out, "MCP servers (2):\n"
                        "1. remote [started] - 1 tool\n"
                        "   mcp__remote__echo [ask] - Echoes over HTTP\n"
                        "2. stranger [failed] - the server answered HTTP 401 Unauthorized: no entry for ***\n");

  // The most verbose log names the requests but not the token.
  invocation.args = {"mcp", "list", "-vvv"};
  const auto traced = home.run(invocation);
  EXPECT_NE(traced.out.find("POST"), std::string::npos) << traced.out;
  // Neither token may appear on stdout or stderr, even though the server echoes the rejected one
  // back.
  EXPECT_EQ((traced.out + traced.err).find("SECRET"), std::string::npos) << traced.out << traced.err;
}

} // namespace
} // namespace zorv::test
