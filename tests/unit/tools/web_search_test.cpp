/*
 * Tests the web_search tool end to end against two local HTTPS servers, and unit-tests the ddg
 * helpers it is built from. The fixture issues certificates from a test CA for the two public host
 * names. It points HTTPS_PROXY at a CONNECT proxy that routes those hosts to the local servers and
 * trusts the CA through SSL_CERT_FILE, so the tool runs unchanged while each test sets the
 * replies. Tests call set_replies, then search, then check the formatted output and the requests
 * each server recorded. The HTML results server is asked only when the instant answer arrives but
 * holds no results.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "network_test_support.h"
#include "support/connect_proxy.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/test_ca.h"
#include "tools/builtin.h"
#include "tools/ddg_results.h"
#include "util/project.h"
#include "util/text.h"

namespace zorv::tools {
namespace {

using nlohmann::json;
using test::header_of;
using test::outcome;

// An instant answer as the service gives it for a well-known subject: an abstract, topics,
// and a group of further topics.
const char* const kRustAnswer = R"json({
  "Abstract": "Rust is a general-purpose programming language.",
  "AbstractSource": "Wikipedia",
  "AbstractText":
    "  Rust is a general-purpose programming language emphasizing performance, type safety, and concurrency.  ",
  "AbstractURL": "https://en.wikipedia.org/wiki/Rust_(programming_language)",
  "Answer": "",
  "Definition": "",
  "Entity": "programming language",
  "Heading": " Rust (programming language) ",
  "Image": "/i/2d2e55f8.png",
  "Infobox": {"content": [{"data_type": "string", "label": "Paradigms", "value": "Multi-paradigm"}]},
  "RelatedTopics": [
    {"FirstURL": "https://duckduckgo.com/Cargo_(package_manager)", "Icon": {"Height": "", "URL": "", "Width": ""},
     "Result": "<a href=\"https://duckduckgo.com/Cargo\">Cargo</a> - The Rust package manager.",
     "Text": "Cargo (package manager) - The Rust package manager."},
    {"FirstURL": "https://duckduckgo.com/Servo", "Icon": {"URL": "/i/servo.png"}, "Result": "...",
     "Text": "Servo A browser engine written in Rust."},
    {"Name": "Programming languages",
     "Topics": [
       {"FirstURL": "https://duckduckgo.com/Go", "Icon": {}, "Result": "...",
        "Text": "Go (programming language) - A language from Google."},
       {"FirstURL": "https://duckduckgo.com/Zig", "Icon": {}, "Result": "...", "Text": " - no name"},
       {"Name": "Inner", "Topics": [{"FirstURL": "https://duckduckgo.com/C", "Text": "C - The classic."}]}
     ]},
    {"FirstURL": "https://duckduckgo.com/Mozilla", "Text": "Mozilla - Sponsor of early Rust."},
    {"FirstURL": "https://duckduckgo.com/LLVM", "Text": "LLVM - Compiler back end."},
    {"FirstURL": "https://duckduckgo.com/Wasm", "Text": "WebAssembly - A portable target."},
    {"FirstURL": "https://duckduckgo.com/Cpp", "Text": "C++ - Another systems language."},
    {"FirstURL": "https://duckduckgo.com/Ada", "Text": "Ada - Safety first."},
    {"FirstURL": "https://duckduckgo.com/D", "Text": "D - Systems programming."}
  ],
  "Results": [],
  "Type": "A",
  "meta": {"id": "wikipedia_fathead", "name": "Wikipedia"}
})json";

// An instant answer with no abstract and no topics; as the default API reply it sends any test
// that sets no reply on to the results page.
const char* const kEmptyAnswer =
    R"json({"Abstract": "", "AbstractText": "", "AbstractURL": "", "Heading": "", "RelatedTopics": [], "Results": [], "Type": ""})json";

// A results page in the shape of the HTML search page: redirect links carrying the destination in
// "uddg", a result without a snippet at the end, entities and inline markup in titles.
const char* const kResultsPage = R"html(<!DOCTYPE html>
<html><head><title>zorv cli at DuckDuckGo</title></head><body>
<div class="serp__results"><div id="links" class="results">
<div class="result results_links results_links_deep web-result ">
  <div class="links_main links_deep result__body">
    <h2 class="result__title">
      <a rel="nofollow" class="result__a"
         href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fzorv%3Fa%3D1%26b%3D2&amp;rut=4a1f">The <b>Zorv</b> CLI &amp; friends</a>
    </h2>
    <div class="result__extras"><div class="result__extras__url">
      <a class="result__url" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fzorv">example.org/zorv</a>
    </div></div>
    <a class="result__snippet"
       href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fzorv">A command-line   <b>assistant</b>
      that runs &quot;tasks&quot; &#x27;safely&#x27;.</a>
    <div class="clear"></div>
  </div>
</div>
<div class="result results_links results_links_deep web-result ">
  <div class="links_main links_deep result__body">
    <h2 class="result__title"><a rel="nofollow" class="result__a" href="//docs.example.net/guide">Guide</a></h2>
    <a class="result__snippet" href="//docs.example.net/guide">   </a>
  </div>
</div>
<div class="result results_links web-result ">
  <div class="links_main result__body">
    <h2 class="result__title">
      <a rel="nofollow" class="result__a" href="https://plain.example.com/p?x=1">Plain&nbsp;link</a></h2>
    <a class="result__snippet" href="https://plain.example.com/p">Caf%C3%A9 &lt;menu&gt;</a>
  </div>
</div>
<div class="result results_links web-result ">
  <div class="links_main result__body">
    <h2 class="result__title">
      <a rel="nofollow" class="result__a" href="/l/?kh=-1&uddg=https%3A%2F%2Fex.com%2F%E6%97%A5%2Bx+y%zz">Encoded</a>
    </h2>
  </div>
</div>
<div class="result"><h2><a class="result__a" href="//x.example/">   </a></h2></div>
</div></div></body></html>)html";

// Each test gets fresh servers, proxy and environment, while the CA and certificates live for the
// whole suite. Members are built in declaration order, so the servers exist before the proxy whose
// route reads their ports, and env_ is destroyed first.
class WebSearchTest : public ::testing::Test {
 protected:
  // Runs before any fixture is constructed, which the api_ and html_ initializers rely on because
  // they dereference these certificates; each certificate names only its own host.
  static void SetUpTestSuite() {
    ca_ = new test::TestCa();
    api_cert_ = new test::TlsFiles(ca_->issue("api", {"api.duckduckgo.com"}));
    html_cert_ = new test::TlsFiles(ca_->issue("html", {"html.duckduckgo.com"}));
  }
  static void TearDownTestSuite() {
    delete api_cert_;
    delete html_cert_;
    delete ca_;
  }

  // Handlers are registered before start so no request arrives unanswered; each reads the current
  // reply under the lock, so set_replies may change it between searches.
  void SetUp() override {
    api_.server().Get("/", [this](const httplib::Request&, httplib::Response& res) { answer(api_reply_, res); });
    html_.server().Post("/html/",
                        [this](const httplib::Request&, httplib::Response& res) { answer(html_reply_, res); });
    api_.start();
    html_.start();
    // Other proxy variables are cleared so only the test proxy applies, and SSL_CERT_FILE makes
    // the client accept certificates from the test CA.
    env_.clear_proxies().set("HTTPS_PROXY", proxy_.url()).set("SSL_CERT_FILE", ca_->ca_cert().string());
  }

  // A canned reply; a default-constructed one is status 200 with an empty body and no content
  // type.
  struct Reply {
    int status = 200;
    std::string body;
    std::string type;
  };

  // Called from the server handlers; the lock pairs with set_replies so a reply is never read
  // while it is half replaced.
  void answer(const Reply& reply, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    res.status = reply.status;
    res.set_content(reply.body, reply.type);
  }
  void set_replies(Reply api, Reply html) {
    std::lock_guard lock(mutex_);
    api_reply_ = std::move(api);
    html_reply_ = std::move(html);
  }

  // Builds a new tool for every call and returns its result unchanged.
  Result<std::string> search(json arguments) const { return make_web_search_tool()->execute(arguments); }

  static test::TestCa* ca_;
  static test::TlsFiles* api_cert_;
  static test::TlsFiles* html_cert_;

  std::mutex mutex_;
  // Defaults used until a test calls set_replies: an empty instant answer and an HTML page with no
  // result markup.
  Reply api_reply_{200, kEmptyAnswer, "application/x-javascript"};
  Reply html_reply_{200, "<html><body>No results.</body></html>", "text/html; charset=UTF-8"};
  test::TestHttpServer api_{*api_cert_};
  test::TestHttpServer html_{*html_cert_};
  // The two public hosts lead to the local stand-ins; anything else goes where it says.
  test::ConnectProxy proxy_{[this](const std::string& host, int port) -> std::pair<std::string, int> {
    if (host == "api.duckduckgo.com" && port == 443) return {"127.0.0.1", api_.port()};
    if (host == "html.duckduckgo.com" && port == 443) return {"127.0.0.1", html_.port()};
    return {host, port};
  }};
  test::ScopedEnv env_;
};
test::TestCa* WebSearchTest::ca_ = nullptr;
test::TlsFiles* WebSearchTest::api_cert_ = nullptr;
test::TlsFiles* WebSearchTest::html_cert_ = nullptr;

// Traces the instant-answer path. The query, heading and abstract are trimmed, the heading and
// abstract come first, then related topics, and the default limit of five ends the list before the
// nested Inner group. A topic title is the Text before " - ". Servo has no separator, so its whole
// text is the title. Zig's title is empty, so it falls back to "Result" while the snippet keeps
// the raw Text, leading space included.
TEST_F(WebSearchTest, TurnsAnInstantAnswerIntoNumberedResults) {
  set_replies({200, kRustAnswer, "application/x-javascript"}, {});
  EXPECT_EQ(outcome(search({{"query", "  rust lang&co  "}})),
            "Results for: rust lang&co\n"
            "1. Rust (programming language)\n"
            "   https://en.wikipedia.org/wiki/Rust_(programming_language)\n"
            "   Rust is a general-purpose programming language emphasizing performance, type safety, and concurrency.\n"
            "2. Cargo (package manager)\n"
            "   https://duckduckgo.com/Cargo_(package_manager)\n"
            "   Cargo (package manager) - The Rust package manager.\n"
            "3. Servo A browser engine written in Rust.\n"
            "   https://duckduckgo.com/Servo\n"
            "   Servo A browser engine written in Rust.\n"
            "4. Go (programming language)\n"
            "   https://duckduckgo.com/Go\n"
            "   Go (programming language) - A language from Google.\n"
            "5. Result\n"
            "   https://duckduckgo.com/Zig\n"
            "    - no name");

  const auto requests = api_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The trimmed query is form-encoded, with the space becoming '+' and '&' becoming %26, and sent
  // with fixed JSON flags.
  EXPECT_EQ(requests[0].target, "/?q=rust+lang%26co&format=json&no_html=1&skip_disambig=1");
  EXPECT_EQ(header_of(requests[0], "User-Agent"), "Zorv/0.1 (+" + std::string(kProjectHomePage) + ")");
  // A non-empty instant answer means the results page is never requested.
  EXPECT_TRUE(html_.requests().empty());
  // The requests went to the public host through the proxy.
  ASSERT_FALSE(proxy_.heads().empty());
  // The CONNECT line names the public host and port, not the local address the proxy routes to.
  EXPECT_TRUE(proxy_.heads()[0].starts_with("CONNECT api.duckduckgo.com:443 ")) << proxy_.heads()[0];
}

// Groups are walked depth first where they stand, so Go, Zig and the Inner group's C come before
// Mozilla. The cases show how count is read: zero becomes one, large counts stop at ten, and a
// negative number, a string or no count at all each give the default of five.
TEST_F(WebSearchTest, ReadsNestedTopicGroupsInPlaceUpToTheCount) {
  set_replies({200, kRustAnswer, "application/json"}, {});
  // Returns the number and first title word of each listed result joined with '|', or the error
  // text when the search fails.
  const auto titles = [&](const json& count) {
    json arguments = {{"query", "rust"}};
    if (!count.is_null()) arguments["count"] = count;
    const auto result = search(arguments);
    std::string listed;
    if (!result) return "error: " + result.error().message;
    // The number and first word of each title line.
    for (const std::string_view line : text::split_lines(*result)) {
      // Only title lines start with a digit; the header and the indented URL and snippet lines are
      // skipped.
      if (line.empty() || line[0] < '1' || line[0] > '9') continue;
      // Cuts at the second space: "1. Rust (programming language)" becomes "1. Rust", and "5.
      // Result", which has no second space, is kept whole.
      listed += std::string(line.substr(0, line.find(' ', line.find(' ') + 1))) + "|";
    }
    return listed;
  };
  // Zero is raised to a single result, which is the heading.
  EXPECT_EQ(titles(0), "1. Rust|");
  // As the model's JSON arrives: the parser makes these unsigned.
  EXPECT_EQ(titles(json::parse("0")), "1. Rust|");
  // The largest 64-bit unsigned value is clamped exactly like 25 rather than turning into a small
  // or negative count.
  EXPECT_EQ(titles(json::parse("18446744073709551615")), titles(25));
  EXPECT_EQ(titles(1), "1. Rust|");
  EXPECT_EQ(titles(7), "1. Rust|2. Cargo|3. Servo|4. Go|5. Result|6. C|7. Mozilla|");
  // Twelve items are available but only ten are listed, so ten is the upper bound.
  EXPECT_EQ(titles(25), "1. Rust|2. Cargo|3. Servo|4. Go|5. Result|6. C|7. Mozilla|8. LLVM|9. WebAssembly|10. C++|");
  // A count given as a string is not read as a number, so the default of five applies; the same
  // holds for a negative count and for null, which leaves count unset.
  EXPECT_EQ(titles("3"), "1. Rust|2. Cargo|3. Servo|4. Go|5. Result|");
  EXPECT_EQ(titles(-2), "1. Rust|2. Cargo|3. Servo|4. Go|5. Result|");
  EXPECT_EQ(titles(nullptr), "1. Rust|2. Cargo|3. Servo|4. Go|5. Result|");
}

// An empty instant answer sends the tool to the HTML page by POST. The uddg parameter is decoded
// into the destination link. Markup and entities are stripped from titles and snippets, and
// whitespace runs collapse. A protocol-relative link gains https:, a blank or missing snippet is
// replaced by the title, and snippet text is not percent-decoded. The last result, whose title is
// blank, is dropped.
TEST_F(WebSearchTest, FallsBackToTheResultsPage) {
  set_replies({200, kEmptyAnswer, "application/x-javascript"}, {200, kResultsPage, "text/html; charset=UTF-8"});
  // "DDG" is accepted though the supported list spells it "ddg", so the provider name is matched
  // without regard to case.
  EXPECT_EQ(outcome(search({{"query", "zorv cli"}, {"provider", "DDG"}})),
            "Results for: zorv cli\n"
            "1. The Zorv CLI & friends\n"
            "   https://example.org/zorv?a=1&b=2\n"
            "   A command-line assistant that runs \"tasks\" 'safely'.\n"
            "2. Guide\n"
            "   https://docs.example.net/guide\n"
            "   Guide\n"
            "3. Plain link\n"
            "   https://plain.example.com/p?x=1\n"
            "   Caf%C3%A9 <menu>\n"
            "4. Encoded\n"
            "   https://ex.com/\xE6\x97\xA5+x y%zz\n"
            "   Encoded");
  // The query travels as a form body, not in the URL.
  const auto posts = html_.requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].target, "/html/");
  EXPECT_EQ(posts[0].body, "q=zorv+cli");
  EXPECT_EQ(header_of(posts[0], "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header_of(posts[0], "User-Agent"), "Zorv/0.1 (+" + std::string(kProjectHomePage) + ")");

  // A count of two cuts the same page after the second result.
  EXPECT_EQ(outcome(search({{"query", "zorv cli"}, {"count", 2}})),
            "Results for: zorv cli\n"
            "1. The Zorv CLI & friends\n"
            "   https://example.org/zorv?a=1&b=2\n"
            "   A command-line assistant that runs \"tasks\" 'safely'.\n"
            "2. Guide\n"
            "   https://docs.example.net/guide\n"
            "   Guide");
}

// Each row sets both replies, runs one search and checks the error prefix and how many requests
// each server got. Argument errors send nothing. A non-200 status or a non-JSON body from the
// instant-answer server fails at once without trying the results page. A non-200 results page is
// reported as no results rather than as an HTTP error. An unlisted status gets a placeholder
// reason text.
TEST_F(WebSearchTest, ReportsEveryFailure) {
  const Reply empty{200, kEmptyAnswer, "application/json"};
  const struct {
    const char* label;
    Reply api;
    Reply html;
    json arguments;
    std::string expected;
    std::size_t api_requests;
    std::size_t html_requests;
  } cases[] = {
      {"no query", {}, {}, json::object(), "error: Missing 'query' argument", 0, 0},
      {"query not a string", {}, {}, {{"query", 5}}, "error: Missing 'query' argument", 0, 0},
      {"blank query", {}, {}, {{"query", " \t\n"}}, "error: 'query' must not be empty", 0, 0},
      {"unknown provider",
       {},
       {},
       {{"query", "x"}, {"provider", "google"}},
       "error: Invalid web_search provider. Supported: auto, duckduckgo, ddg.",
       0,
       0},
      {"instant answer status",
       {500, "oops", "text/plain"},
       {200, kResultsPage, "text/html"},
       {{"query", "x"}},
       "error: Web search failed: HTTP 500 Internal Server Error",
       1,
       0},
      {"unknown status", {599, "", "text/plain"}, {}, {{"query", "x"}},
       "error: Web search failed: HTTP 599 <unknown status code>", 1, 0},
      {"instant answer not JSON",
       {200, "<html>busy</html>", "text/html"},
       {200, kResultsPage, "text/html"},
       {{"query", "x"}},
       "error: Invalid response JSON: ",
       1,
       0},
      {"fallback status", empty, {503, kResultsPage, "text/html"}, {{"query", "x"}}, "error: No web results found.", 1,
       1},
      {"fallback without results", empty, {}, {{"query", "x"}, {"provider", "duckduckgo"}},
       "error: No web results found.", 1, 1},
  };
  for (const auto& c : cases) {
    set_replies(c.api, c.html);
    // Servers keep every request for the whole test, so counts are taken as differences from
    // before this search.
    const std::size_t api_before = api_.requests().size();
    const std::size_t html_before = html_.requests().size();
    const std::string got = outcome(search(c.arguments));
    // A prefix match, because the JSON parser's own message follows the fixed text.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.label << ": " << got;
    EXPECT_EQ(api_.requests().size() - api_before, c.api_requests) << c.label;
    EXPECT_EQ(html_.requests().size() - html_before, c.html_requests) << c.label;
  }
}

// With the proxy pointing at an address that does not answer, the connection failure is still
// reported under the tool's "Web search failed: " prefix.
TEST_F(WebSearchTest, FailsUnderItsLabelWhenTheServiceCannotBeReached) {
  env_.set("HTTPS_PROXY", "http://127.0.0.1:9");
  const auto result = search({{"query", "x"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("Web search failed: ")) << result.error().message;
}

// Form encoding keeps unreserved characters and turns a space into '+'. Every other byte,
// including each byte of a multibyte UTF-8 sequence, becomes '%' plus two uppercase hex digits.
// Empty input stays empty.
TEST(DdgResults, EncodesQueries) {
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"a b&c", "a+b%26c"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"caf\xC3\xA9 / ?=+%", "caf%C3%A9+%2F+%3F%3D%2B%25"},
      {"\xE6\x97\xA5", "%E6%97%A5"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ddg::encode_query(c.text), c.encoded) << c.text;
}

// The destination is taken from the uddg parameter wherever it sits in the query, and either case
// of hex is accepted. A '+' becomes a space. An incomplete or non-hex escape is kept as written
// while valid escapes beside it decode. A lone byte that is not valid UTF-8 becomes the
// replacement bytes shown. A target with no uddg value, since xuddg and a bare uddg do not count,
// is returned as is, except that a leading // gains https:.
TEST(DdgResults, DecodesResultUrls) {
  const struct {
    const char* target;
    const char* url;
  } cases[] = {
      {"//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2Fp%3Fq%3D1&rut=x", "https://a.example/p?q=1"},
      {"/l/?rut=1&uddg=https%3a%2f%2fb.example", "https://b.example"},
      {"/l/?uddg=a+b%2", "a b%2"},
      {"/l/?uddg=%G1%41", "%G1A"},
      {"/l/?uddg=%FF", "\xEF\xBF\xBD"},
      {"/l/?xuddg=1&uddg", "/l/?xuddg=1&uddg"},
      {"//plain.example/x", "https://plain.example/x"},
      {"https://c.example/?q=2", "https://c.example/?q=2"},
      {"relative/path", "relative/path"},
  };
  for (const auto& c : cases) EXPECT_EQ(ddg::decode_result_url(c.target), c.url) << c.target;
}

// Tags are removed, whitespace is collapsed and trimmed, and entities are decoded a single time,
// so &amp;amp; ends as &amp;; &#x27; and &#39; both give an apostrophe and &nbsp; a space.
TEST(DdgResults, CleansFragments) {
  EXPECT_EQ(ddg::clean_fragment("  <b>Bold</b>\n\t text &amp;amp; &quot;q&quot; &#x27;a&#39; &lt;t&gt;&nbsp;end "),
            "Bold text &amp; \"q\" 'a' <t> end");
  // Markup alone cleans to an empty string.
  EXPECT_EQ(ddg::clean_fragment("<span class=x></span>"), "");
}

// Only arrays are walked. A lone object adds nothing, and entries that are not objects or whose
// Text is not a string are skipped. A group's Topics array is entered in place, and its title is
// the Text before " - ".
TEST(DdgResults, CollectsRelatedTopicsOnlyFromArrays) {
  std::vector<ddg::SearchResult> results;
  ddg::collect_related_topics(json::object({{"Text", "a - b"}, {"FirstURL", "u"}}), results, 5);
  EXPECT_TRUE(results.empty());
  const json mixed = json::parse(R"([{"Text": 1, "FirstURL": "u"}, 7, {"Topics": [{"Text": "T - d", "FirstURL": "v"}]}])");
  ddg::collect_related_topics(mixed, results, 5);
  EXPECT_EQ(results, (std::vector<ddg::SearchResult>{{"T", "v", "T - d"}}));
  // A full list takes nothing more.
  ddg::collect_related_topics(json::parse(R"([{"Text": "X", "FirstURL": "w"}])"), results, 1);
  // The limit caps the vector's total size, counting results from earlier calls, not just what
  // this call adds.
  EXPECT_EQ(results.size(), 1u);
}

// Groups are read only to a bounded depth: five levels still yield the topic, while at 200000
// levels the walk returns without adding anything.
TEST(DdgResults, SurvivesTopicGroupsNestedWithoutEnd) {
  // Wraps one topic in depth levels of [{"Topics": ...}] and parses the result.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"([{"Topics": )";
    text += R"([{"Text": "Deep - d", "FirstURL": "u"}])";
    for (int i = 0; i < depth; ++i) text += "}]";
    return json::parse(text);
  };
  std::vector<ddg::SearchResult> results;
  ddg::collect_related_topics(nested(5), results, 5);
  EXPECT_EQ(results, (std::vector<ddg::SearchResult>{{"Deep", "u", "Deep - d"}}));
  results.clear();
  ddg::collect_related_topics(nested(200000), results, 5);
  EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace zorv::tools
