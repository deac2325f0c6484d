/*
 * Tests the web_fetch tool against a local HTTP server that the fixture fills with fixed pages
 * before starting it. Each fetch builds a fresh tool and calls `execute`. `outcome` renders a
 * result, with failures rendered as "error: " plus the message. The tests cover HTML-to-text
 * extraction, non-HTML bodies returned verbatim, charset decoding, limits counted in characters, a
 * cap on bytes read, argument checks made before any request, and the label on a transport
 * failure.
 */
#include <gtest/gtest.h>

#include <string>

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

// Builds `piece` repeated `times` times, reserving the full size first. Zero times gives an empty
// string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

class WebFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables are cleared so every request goes straight to the local server.
    env_.clear_proxies();
    serve("/article", 200,
          "<!DOCTYPE html>\n<html><head><title>Caf&eacute; notes</title>\n"
          "<STYLE type=\"text/css\">\nbody { font: 12px }\n</STYLE>\n"
          "<script>\nvar s = '<p>not text</p>';\n</Script>\n</head>\n"
          "<body><h1>Menu &amp; prices</h1><P>Tea &lt;hot&gt;</P><p>Cake&nbsp;&quot;lemon&quot; &apos;fresh&apos;</p>"
          "<ul><li>one</li>\n   \n<li>  two  </li></ul><span>in</span><b>line</b><br>end &amp;lt;</body></html>",
          "text/html; charset=utf-8");
    serve("/data.json", 200, "  {\"html\": \"&amp; <b>x</b>\"}\n\n", "application/json");
    serve("/missing", 404, "<html><body><h1>Not here</h1><p>Try again</p></body></html>", "text/html");
    serve("/latin1", 200, "<body>caf\xE9 cr\xE8me</body>", "text/html; charset=iso-8859-1");
    // Labelled Latin-1 or ASCII, a page is windows-1252 as browsers read it.
    const std::string quoted = "<body>\x93quoted\x94 \x80 5 \x81\x8D\x8F\x90\x9D \xA0\xFF</body>";
    serve("/quoted-latin1", 200, quoted, "text/html; charset=ISO-8859-1");
    serve("/quoted-l1", 200, quoted, "text/html; charset=\"latin1\"");
    serve("/quoted-ascii", 200, quoted, "text/html; charset=us-ascii");
    serve("/quoted-ascii-short", 200, quoted, "text/html; charset=ascii");
    // Routes registered here come before the start. Tests also add routes after it, as
    // `LimitsTheTextByCharacters` and `StopsReadingAHugePageAndSaysSo` do.
    server_.start();
  }

  void serve(const std::string& path, int status, std::string body, std::string type) {
    // Status, body and content type are captured by value, so the handler stays valid after
    // `serve` returns.
    server_.server().Get(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type);
    });
  }

  Result<std::string> fetch(json arguments) const { return make_web_fetch_tool()->execute(arguments); }
  std::string url(const std::string& path) const { return server_.base_url() + path; }

  test::ScopedEnv env_;
  test::TestHttpServer server_;
};

TEST_F(WebFetchTest, ExtractsTheTextOfAnHtmlPage) {
  // Script and style blocks vanish, even with tags inside or a mixed-case closing tag. Blocks and
  // `<br>` break lines, and blank lines are dropped. List items are trimmed, and `&nbsp;` becomes
  // a plain space. `&eacute;` in the title stays undecoded while the basic entities are decoded.
  EXPECT_EQ(outcome(fetch({{"url", url("/article")}})),
            "Caf&eacute; notes\n"
            "Menu & prices\n"
            "Tea <hot>\n"
            "Cake \"lemon\" 'fresh'\n"
            "one\n"
            "two\n"
            "in  line\n"
            "end <");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(header_of(requests[0], "User-Agent"), "zorv/0.1 (web_fetch tool)");
  // Exactly one GET is made, carrying the tool's fixed User-Agent and Accept headers.
  EXPECT_EQ(header_of(requests[0], "Accept"), "text/html,application/json,text/plain,*/*");
}

TEST_F(WebFetchTest, ReturnsOtherBodiesAsTheyAreAndErrorPagesAsText) {
  // A JSON body comes back byte for byte, leading spaces, entities and tags included.
  EXPECT_EQ(outcome(fetch({{"url", url("/data.json")}})), "  {\"html\": \"&amp; <b>x</b>\"}\n\n");
  // A 404 page is not a failure: its HTML is turned into text like any other page.
  EXPECT_EQ(outcome(fetch({{"url", url("/missing")}})), "Not here\nTry again");
  // A Latin-1 page is turned into UTF-8, so 0xE9 becomes the two bytes C3 A9.
  EXPECT_EQ(outcome(fetch({{"url", url("/latin1")}})), "caf\xC3\xA9 cr\xC3\xA8me");
  for (const char* path : {"/quoted-latin1", "/quoted-l1", "/quoted-ascii", "/quoted-ascii-short"}) {
    EXPECT_EQ(outcome(fetch({{"url", url(path)}})),
              "\u201Cquoted\u201D \u20AC 5 \u0081\u008D\u008F\u0090\u009D \u00A0\u00FF")
        << path;
  }
}

TEST_F(WebFetchTest, LimitsTheTextByCharacters) {
  const std::string han = "\xE6\x97\xA5";  // one character, three bytes
  serve("/120", 200, repeat("a", 120), "text/plain");
  serve("/100", 200, repeat("b", 100), "text/plain");
  serve("/han", 200, repeat(han, 150), "text/plain; charset=utf-8");
  serve("/long", 200, repeat("c", 200001), "text/plain");
  // The note names the limit used and the total, both in characters.
  const auto note = [](std::size_t limit, std::size_t total) {
    return "\n\n[Content truncated at " + std::to_string(limit) + " chars, total " + std::to_string(total) + " chars]";
  };
  const struct {
    json arguments;
    std::string expected;
  } cases[] = {
      {{{"url", url("/120")}, {"max_chars", 100}}, repeat("a", 100) + note(100, 120)},
      {{{"url", url("/120")}, {"max_chars", 10}}, repeat("a", 100) + note(100, 120)},
      // As the model's JSON arrives: the parser makes these unsigned.
      {{{"url", url("/120")}, {"max_chars", json::parse("0")}}, repeat("a", 100) + note(100, 120)},
      {{{"url", url("/long")}, {"max_chars", json::parse("18446744073709551615")}},
       repeat("c", 200000) + note(200000, 200001)},
      {{{"url", url("/120")}, {"max_chars", 119}}, repeat("a", 119) + note(119, 120)},
      {{{"url", url("/120")}, {"max_chars", 120}}, repeat("a", 120)},
      {{{"url", url("/100")}, {"max_chars", 100}}, repeat("b", 100)},
      {{{"url", url("/han")}, {"max_chars", 100}}, repeat(han, 100) + note(100, 150)},
      {{{"url", url("/long")}, {"max_chars", 1000000}}, repeat("c", 200000) + note(200000, 200001)},
      {{{"url", url("/long")}, {"max_chars", "500"}}, repeat("c", 50000) + note(50000, 200001)},
      {{{"url", url("/long")}, {"max_chars", -5}}, repeat("c", 50000) + note(50000, 200001)},
      {{{"url", url("/long")}, {"max_chars", 150.0}}, repeat("c", 50000) + note(50000, 200001)},
      {{{"url", url("/long")}}, repeat("c", 50000) + note(50000, 200001)},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(fetch(c.arguments)), c.expected) << c.arguments.dump();
}

TEST_F(WebFetchTest, StopsReadingAHugePageAndSaysSo) {
  // 9 MiB is above the 8388608-byte read cap, so both pages are cut off mid-body.
  const std::size_t huge = 9 * 1024 * 1024;
  server_.server().Get("/huge-text", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(huge, 'x'), "text/plain");
  });
  server_.server().Get("/huge-page", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><p>hello</p>" + std::string(huge, ' '), "text/html");
  });
  // Plain text is cut at the default 50000 characters, and the total is unknown because reading
  // stopped.
  EXPECT_EQ(outcome(fetch({{"url", url("/huge-text")}})),
            repeat("x", 50000) +
                "\n\n[Content truncated at 50000 chars, total unknown: stopped reading the page after 8388608 bytes]");
  // From the HTML page only the prefix read is extracted. "hello" is short, so the note gives only
  // the read cap.
  EXPECT_EQ(outcome(fetch({{"url", url("/huge-page")}})),
            "hello\n\n[Content truncated: stopped reading the page after 8388608 bytes]");
}

TEST_F(WebFetchTest, RefusesBadArgumentsBeforeAnyRequest) {
  const struct {
    json arguments;
    const char* error;
  } cases[] = {
      {json::object(), "Missing 'url' argument"},
      {{{"url", 42}}, "Missing 'url' argument"},
      {json::array({"http://x"}), "Missing 'url' argument"},
      {{{"url", "ftp://127.0.0.1/file"}}, "Only http:// and https:// URLs are allowed"},
      {{{"url", "HTTP://127.0.0.1/"}}, "Only http:// and https:// URLs are allowed"},
      {{{"url", " http://127.0.0.1/"}}, "Only http:// and https:// URLs are allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(fetch(c.arguments)), std::string("error: ") + c.error);
  // No case reaches the server: the arguments are refused before any request is made.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(WebFetchTest, ReportsATransportFailureUnderItsLabel) {
  // With the server stopped the connection fails, which exercises the transport-failure path.
  server_.stop();
  const auto result = fetch({{"url", url("/article")}});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("Web fetch failed: ")) << result.error().message;
  // Something must follow the label, so the failure is described and not only labelled.
  EXPECT_GT(result.error().message.size(), std::string("Web fetch failed: ").size());
}

}  // namespace
}  // namespace zorv::tools
