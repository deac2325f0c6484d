#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "providers/http_tool_request.h"
#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/html_text.h"
#include "tools/http_arguments.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "web_fetch",
    .description = "Fetch a web page and extract readable text content (HTML to text).",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"url":{"type":"string","description":"HTTP or HTTPS URL to fetch"},"max_chars":{"type":"integer","description":"Maximum characters to return (default 50000)"}},"required":["url"]})json",
    .target_key = "url",
    .target_default = "",
};

constexpr std::uint64_t kDefaultChars = 50000;
constexpr std::uint64_t kMinChars = 100;
constexpr std::uint64_t kMaxChars = 200000;
// Pages are mostly markup, so far more than the returned text is read; a body beyond this is
// cut off rather than held in memory.
constexpr std::size_t kReadLimitBytes = 8 * 1024 * 1024;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of characters of UTF-8 `text` and the byte length of its first `limit` characters.
std::pair<std::size_t, std::size_t> count_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t prefix = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(text[i])) continue;
    if (count == limit) prefix = i;
    ++count;
  }
  return {count, prefix};
}

// `text` limited to `limit` characters, with a note when something is missing. `bytes_read` is
// set when the page was not read to its end.
std::string limit_characters(std::string text, std::size_t limit, std::optional<std::uint64_t> bytes_read) {
  const auto [count, prefix] = count_characters(text, limit);
  if (count > limit) {
    text.resize(prefix);
    if (bytes_read) {
      return fmt::format(
          "{}\n\n[Content truncated at {} chars, total unknown: stopped reading the page after {} bytes]", text, limit,
          *bytes_read);
    }
    return fmt::format("{}\n\n[Content truncated at {} chars, total {} chars]", text, limit, count);
  }
  if (bytes_read) {
    return fmt::format("{}\n\n[Content truncated: stopped reading the page after {} bytes]", text, *bytes_read);
  }
  return text;
}

class WebFetchTool final : public FixedTool {
 public:
  WebFetchTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    const auto url = string_argument(arguments, "url");
    if (!url) return fail("Missing 'url' argument");
    if (!is_http_url(*url)) return fail(std::string(kOnlyHttpUrls));
    const std::size_t limit = clamped_count(arguments, "max_chars", kMinChars, kMaxChars).value_or(kDefaultChars);

    providers::ToolHttpRequest request;
    request.url = *url;
    request.headers = {{"User-Agent", "zorv/0.1 (web_fetch tool)"},
                       {"Accept", "text/html,application/json,text/plain,*/*"}};
    request.read_limit_bytes = kReadLimitBytes;
    auto response = providers::run_tool_request("Web fetch failed", request);
    if (!response) return std::unexpected(std::move(response.error()));

    // The status does not matter: an error page is read like any other.
    std::string text =
        html::looks_like_html(response->body) ? html::html_to_text(response->body) : std::move(response->body);
    const auto bytes_read = response->body_cut_short ? std::optional(response->body_bytes) : std::nullopt;
    return limit_characters(std::move(text), limit, bytes_read);
  }
};

}  // namespace

std::unique_ptr<Tool> make_web_fetch_tool() { return std::make_unique<WebFetchTool>(); }

}  // namespace zorv::tools
