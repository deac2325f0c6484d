/*
 * Registers a general HTTP tool. `execute` checks the URL with `is_http_url`, upper-cases the
 * method and checks it against a fixed list, and gathers the string members of "headers". It then
 * sends the method, the URL, the sendable headers and any body through
 * `providers::run_tool_request`. Argument errors return before anything is sent. The reply gives
 * the status, an echo of every requested header with sensitive values masked, and the bounded
 * body; `with_error_status` heads it with a status line for codes of 400 and up.
 */
#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "providers/http_tool_request.h"
#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/http_arguments.h"
#include "tools/http_report.h"
#include "util/text.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "http_request",
    .description = "Make HTTP requests (GET, POST, PUT, DELETE, PATCH, HEAD, OPTIONS).",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"url":{"type":"string","description":"HTTP or HTTPS URL to request"},"method":{"type":"string","description":"HTTP method (default GET)"},"headers":{"type":"object","description":"Optional request headers"},"body":{"type":"string","description":"Optional request body"}},"required":["url"]})json",
    .target_key = "url",
    .target_default = "",
};

// Compared after upper-casing, so "post" passes as "POST"; any other method is refused before a
// request is built.
constexpr std::array<std::string_view, 7> kMethods = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"};

// A header whose name contains one of these (in lower case) is echoed without its value.
constexpr std::array<std::string_view, 6> kSensitiveWords = {"authorization", "api-key", "apikey",
                                                             "token",         "secret",  "password"};

// Only ASCII a–z change and other bytes pass as they are, so a method with non-ASCII letters never
// equals an entry of kMethods.
std::string to_upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Letters, digits and these fifteen symbols; a space, a colon or any byte of 0x80 and up makes the
// name unsendable.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether a header can go out as it is: a token for a name, and no control character but tab in
// the value (a line break would start a header of its own).
bool is_sendable(const providers::HttpHeader& header) {
  if (header.name.empty()) return false;
  for (const char c : header.name) {
    if (!is_token_char(c)) return false;
  }
  for (const char c : header.value) {
    const auto byte = static_cast<unsigned char>(c);
    // DEL and every byte below 0x20 except tab are refused; bytes of 0x80 and up pass, so UTF-8
    // values go out.
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// A substring match in lower case, so "X-Auth-Token" and "x-api-key" are both masked, as is
// "AUTHORIZATION".
bool is_sensitive(std::string_view name) {
  const std::string lowered = text::to_lower_ascii(name);
  for (const std::string_view word : kSensitiveWords) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// The string members of the "headers" object, in ascending order of their names.
std::vector<providers::HttpHeader> header_arguments(const nlohmann::json& arguments) {
  std::vector<providers::HttpHeader> headers;
  // Bad shapes give no headers rather than an error.
  if (!arguments.is_object()) return headers;
  const auto found = arguments.find("headers");
  if (found == arguments.end() || !found->is_object()) return headers;
  for (const auto& [name, value] : found->items()) {
    // A member with a number, object or null value is dropped, not converted to text.
    if (value.is_string()) headers.push_back({name, value.get<std::string>()});
  }
  return headers;
}

// Lists every gathered header, including those is_sendable keeps out of the request;
// {"Authorization":"Bearer x","Accept":"a"} gives "Accept: a, Authorization: ***REDACTED***".
std::string header_echo(const std::vector<providers::HttpHeader>& headers) {
  std::vector<std::string> entries;
  entries.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    entries.push_back(is_sensitive(name) ? fmt::format("{}: ***REDACTED***", name)
                                         : fmt::format("{}: {}", name, value));
  }
  return text::join(entries, ", ");
}

class HttpRequestTool final : public FixedTool {
 public:
  HttpRequestTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    const auto url = string_argument(arguments, "url");
    if (!url) return fail("Missing 'url' argument");
    if (!is_http_url(*url)) return fail(std::string(kOnlyHttpUrls));
    // No method means GET; a given one is upper-cased first, so "delete" becomes "DELETE".
    const std::string method = to_upper_ascii(string_argument(arguments, "method").value_or("GET"));
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
      return fail(fmt::format("Unsupported HTTP method: {}", method));
    }
    const auto headers = header_arguments(arguments);

    providers::ToolHttpRequest request;
    request.method = method;
    request.url = *url;
    // Headers that cannot be sent are left out; the echo below still lists them.
    std::copy_if(headers.begin(), headers.end(), std::back_inserter(request.headers), is_sendable);
    // Left empty when the argument is absent, so the request then carries no body.
    request.body = string_argument(arguments, "body");
    request.read_limit_bytes = kHttpReadLimitBytes;
    const auto response = providers::run_tool_request(kHttpFailureLabel, request);
    if (!response) return std::unexpected(response.error());

    // Built only after a successful request, so a failed one returns its error without any echo.
    const std::string echo = header_echo(headers);
    const std::string body = bounded_body_text(*response);
    // With an empty echo the "Request Headers" line is left out.
    std::string report = echo.empty()
                             ? fmt::format("Status: {}\n\nResponse Body:\n{}", response->status, body)
                             : fmt::format("Status: {}\nRequest Headers: {}\n\nResponse Body:\n{}", response->status,
                                           echo, body);
    // For codes of 400 and up the "HTTP <code> <reason>" line goes above the whole report, so the
    // code appears twice.
    return with_error_status(*response, std::move(report));
  }
};

}  // namespace

std::unique_ptr<Tool> make_http_request_tool() { return std::make_unique<HttpRequestTool>(); }

}  // namespace zorv::tools
