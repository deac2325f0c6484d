/*
 * Provides the web search tool. `execute` checks the query, provider and count. It first queries
 * the instant-answer JSON endpoint and turns that answer into results with
 * `ddg::instant_answer_results`. Only when that gives none does it post the query to the HTML
 * search page and parse its results. A failed instant-answer request fails the call, but a failed
 * fallback request only counts as no results. Both requests are built by `search_request` and
 * share the user agent, read limit and error-status handling.
 */
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "providers/http_tool_request.h"
#include "tools/builtin.h"
#include "tools/ddg_results.h"
#include "tools/fixed_tool.h"
#include "tools/http_arguments.h"
#include "util/json_depth.h"
#include "util/project.h"
#include "util/text.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "web_search",
    .description = "Search the web (DuckDuckGo-backed) and return concise result summaries.",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"query":{"type":"string","description":"Search query"},"count":{"type":"integer","description":"Number of results (1-10, default 5)"},"provider":{"type":"string","description":"Provider override (supports auto, duckduckgo, ddg)"}},"required":["query"]})json",
    .target_key = "query",
    .target_default = "",
};

constexpr std::string_view kInstantAnswerUrl = "https://api.duckduckgo.com/";
constexpr std::string_view kHtmlSearchUrl = "https://html.duckduckgo.com/html/";
constexpr std::uint64_t kDefaultCount = 5;
constexpr std::uint64_t kMaxCount = 10;
// Both answers are small; anything past this is not read.
constexpr std::size_t kReadLimitBytes = 4 * 1024 * 1024;
constexpr std::string_view kNoResults = "No web results found.";

std::string user_agent() { return fmt::format("Zorv/0.1 (+{})", kProjectHomePage); }

providers::ToolHttpRequest search_request(std::string method, std::string url) {
  providers::ToolHttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{"User-Agent", user_agent()}};
  // Unlike web_fetch, which reads error pages like any other, both search requests set this.
  request.fail_on_error_status = true;
  request.read_limit_bytes = kReadLimitBytes;
  return request;
}

Result<nlohmann::json> instant_answer(const std::string& encoded_query) {
  const auto response = providers::run_tool_request(
      "Web search failed",
      search_request("GET", fmt::format("{}?q={}&format=json&no_html=1&skip_disambig=1", kInstantAnswerUrl,
                                        encoded_query)));
  if (!response) return std::unexpected(response.error());
  // A truncated body is refused outright, with an error that names the limit, instead of being
  // parsed.
  if (response->body_cut_short) {
    return fail(fmt::format("Invalid response JSON: the response is longer than {} bytes", kReadLimitBytes));
  }
  // The depth check runs before `parse`, so a body that `json_depth` rejects never reaches the
  // parser.
  if (json_depth::exceeds(response->body)) {
    return fail(fmt::format("Invalid response JSON: {}", json_depth::error_text()));
  }
  try {
    return nlohmann::json::parse(response->body);
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("Invalid response JSON: {}", e.what()));
  }
}

// The results of the HTML search page; a failed request counts as no results.
std::vector<ddg::SearchResult> fallback_results(const std::string& encoded_query, std::size_t count) {
  auto request = search_request("POST", std::string(kHtmlSearchUrl));
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  // The body reuses the same encoded query that the instant-answer URL carries.
  request.body = "q=" + encoded_query;
  const auto response = providers::run_tool_request("Web search fallback failed", request);
  // The error is dropped here; the caller then reports `kNoResults`.
  if (!response) return {};
  return ddg::results_page_results(response->body, count);
}

class WebSearchTool final : public FixedTool {
 public:
  WebSearchTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    const auto raw_query = string_argument(arguments, "query");
    if (!raw_query) return fail("Missing 'query' argument");
    // For example, "  cats  " becomes "cats", while a query of only spaces fails on the next line.
    const std::string query(text::trim(*raw_query));
    if (query.empty()) return fail("'query' must not be empty");
    // When absent, this defaults to "auto". "DDG" is lowercased to "ddg". All three accepted
    // values lead to the same requests, since the provider is not read again.
    const std::string provider = text::to_lower_ascii(string_argument(arguments, "provider").value_or("auto"));
    if (provider != "auto" && provider != "duckduckgo" && provider != "ddg") {
      return fail("Invalid web_search provider. Supported: auto, duckduckgo, ddg.");
    }
    // The count is bounded to 1 through 10, and is 5 when `clamped_count` gives nothing.
    const std::size_t count = clamped_count(arguments, "count", 1, kMaxCount).value_or(kDefaultCount);

    const std::string encoded = ddg::encode_query(query);
    const auto answer = instant_answer(encoded);
    if (!answer) return std::unexpected(answer.error());
    auto results = ddg::instant_answer_results(*answer, query, count);
    // The fallback is tried only when the instant answer yields no results for this query.
    if (results.empty()) results = fallback_results(encoded, count);
    // This is reached when neither source gave any result.
    if (results.empty()) return fail(std::string(kNoResults));
    return ddg::format_results(query, results, count);
  }
};

}  // namespace

std::unique_ptr<Tool> make_web_search_tool() { return std::make_unique<WebSearchTool>(); }

}  // namespace zorv::tools
