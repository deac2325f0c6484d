/*
 * Registers a tool that sends a request built from one URL and returns the response body as text.
 * `execute` reads the "url" argument and passes it to `providers::run_tool_request` with the
 * shared read limit. A failed request returns its error unchanged. A response with any status
 * becomes its bounded body.
 */
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "providers/http_tool_request.h"
#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/http_report.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "http_get",
    .description = "Fetch a URL via HTTP GET and return the response body.",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"url":{"type":"string","description":"The URL to fetch"}},"required":["url"]})json",
    .target_key = "url",
    .target_default = "",
};

class HttpGetTool final : public FixedTool {
 public:
  HttpGetTool() : FixedTool(kInfo) {}

  // The URL is not checked here: a malformed one or another scheme fails when it is sent.
  Result<std::string> execute(const nlohmann::json& arguments) const override {
    const auto url = string_argument(arguments, "url");
    // A missing "url" fails before any request is built, so nothing is sent.
    if (!url) return fail("Missing 'url' argument");
    providers::ToolHttpRequest request;
    request.url = *url;
    request.read_limit_bytes = kHttpReadLimitBytes;
    const auto response = providers::run_tool_request(kHttpFailureLabel, request);
    if (!response) return std::unexpected(response.error());
    // A 4xx or 5xx reply still succeeds as a tool call: the model gets the status line and the
    // body together.
    return with_error_status(*response, bounded_body_text(*response));
  }
};

}  // namespace

std::unique_ptr<Tool> make_http_get_tool() { return std::make_unique<HttpGetTool>(); }

}  // namespace zorv::tools
