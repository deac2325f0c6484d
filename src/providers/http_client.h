#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "providers/json_body.h"
#include "providers/provider.h"
#include "util/error.h"

namespace zorv::providers {

// One request header.
struct HttpHeader {
  std::string name;
  std::string value;
};

// How one provider client words its three request failures.
struct ErrorWording {
  std::string send_failure;   // the request could not be sent or no response arrived
  std::string api_name;       // status errors read "<api_name> API error: <body>"
  std::string parse_failure;  // a 2xx body that is not JSON

  // The wording "Failed to send request to <api> API", "<api> API error: {}",
  // "Failed to parse <api> API response".
  static ErrorWording for_api(std::string_view api);
};

// The largest provider response body read; a longer one fails the request rather than filling
// memory.
inline constexpr std::size_t kMaxProviderResponseBytes = std::size_t{32} * 1024 * 1024;

// A connection-keeping HTTP client for the requests of one provider object. It verifies TLS
// against the system store (and SSL_CERT_FILE / SSL_CERT_DIR when set), takes proxies from the
// environment, follows up to 10 redirects and sends no User-Agent.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// POSTs `body` as compact JSON to `url` with `headers` and "Content-Type: application/json",
// showing the processing indicator meanwhile, and returns the parsed JSON of a 2xx response.
// Counts the call once a response has begun and records the token counts it reports in
// `usage`. A body longer than `kMaxProviderResponseBytes` fails. Failures use `wording`.
Result<nlohmann::json> execute_provider_request(HttpClient& client, std::string_view url,
                                                std::span<const HttpHeader> headers, const nlohmann::json& body,
                                                const ErrorWording& wording,
                                                UsageFields usage = UsageFields::Standard);

// The same with a body already written; it is streamed to the service, not copied.
Result<nlohmann::json> execute_provider_request(HttpClient& client, std::string_view url,
                                                std::span<const HttpHeader> headers, JsonBody& body,
                                                const ErrorWording& wording,
                                                UsageFields usage = UsageFields::Standard);

}  // namespace zorv::providers
