/*
 * POSTs JSON to a provider and turns the HTTP outcome into parsed JSON or a worded error.
 * `execute_provider_request` builds a transport request that streams the body and runs it through
 * the retry logic. `read_provider_outcome` then sorts the outcome into send, status or parse
 * failures. Every error is stripped of the request's secrets before it is returned. When a server
 * asked for a wait the retries declined, a note is appended.
 */
#include "providers/http_client.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/http_text.h"
#include "providers/http_transport.h"
#include "providers/json_access.h"
#include "providers/request_retries.h"
#include "providers/retry_policy.h"
#include "util/json_depth.h"

namespace zorv::providers {

ErrorWording ErrorWording::for_api(std::string_view api) {
  return {fmt::format("Failed to send request to {} API", api), std::string(api),
          fmt::format("Failed to parse {} API response", api)};
}

namespace {

Error redact_error(Error error, std::span<const std::string> secrets) {
  error.message = redact_secrets(std::move(error.message), secrets);
  // Causes are redacted as well as the message, since either may quote the request.
  for (auto& cause : error.causes) cause = redact_secrets(std::move(cause), secrets);
  return error;
}

Result<nlohmann::json> read_provider_outcome(const transport::Outcome& outcome, const ErrorWording& wording,
                                             UsageFields usage) {
  // Success means a status from 200 through 299.
  const bool success = outcome.status >= 200 && outcome.status <= 299;
  if (outcome.error) {
    // A transport error means a send failure when it came before the headers were complete or
    // while on a 3xx redirect. The transport error becomes the cause.
    if (!outcome.head_complete || (outcome.status >= 300 && outcome.status <= 399)) {
      return fail(wording.send_failure, *outcome.error);
    }
    // A 2xx response whose body could not be read in full counts as unparsable.
    if (success) return fail(wording.parse_failure, *outcome.error);
    // The body could not be read to its end; it counts as empty text.
    return fail(fmt::format("{} API error: {}", wording.api_name, ""));
  }
  // A non-2xx status with a full body puts the body text, decoded by its Content-Type charset,
  // into the message.
  if (!success) {
    return fail(fmt::format("{} API error: {}", wording.api_name,
                            decode_body_text(outcome.body, outcome.content_type)));
  }
  // The nesting depth is checked before parsing, so an over-nested body fails with the depth
  // message and never reaches the parser.
  if (json_depth::exceeds(outcome.body)) return fail(wording.parse_failure, json_depth::error_text());
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(outcome.body);
  } catch (const nlohmann::json::exception& e) {
    return fail(wording.parse_failure, e.what());
  }
  // Token usage is recorded only for successfully parsed 2xx responses.
  read_token_usage(parsed, usage);
  return parsed;
}

}  // namespace

Result<nlohmann::json> execute_provider_request(HttpClient& client, std::string_view url,
                                                std::span<const HttpHeader> headers, const nlohmann::json& body,
                                                const ErrorWording& wording, UsageFields usage) {
  // Serialises the JSON once into a `JsonBody` and delegates to the streaming overload.
  JsonBody written;
  written.value(body);
  return execute_provider_request(client, url, headers, written, wording, usage);
}

Result<nlohmann::json> execute_provider_request(HttpClient& client, std::string_view url,
                                                std::span<const HttpHeader> headers, JsonBody& body,
                                                const ErrorWording& wording, UsageFields usage) {
  transport::Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers.assign(headers.begin(), headers.end());
  // Content-Type is appended after the caller's headers.
  request.headers.push_back({"Content-Type", "application/json"});
  // The request only points at `body`, so `body` must stay alive until `perform_with_retries`
  // returns.
  request.streamed_body = &body;

  const RetriedOutcome retried = perform_with_retries(client, request);

  // A service may echo the request (and with it the key) in any text it sends back.
  auto result = read_provider_outcome(retried.outcome, wording, usage);
  if (!result) {
    Error error = redact_error(std::move(result.error()), transport::request_secrets(request));
    // The retry note is added after redaction.
    if (retried.refused_wait) error.message += "\n" + retry_after_too_long_text(*retried.refused_wait);
    return std::unexpected(std::move(error));
  }
  return result;
}

}  // namespace zorv::providers
