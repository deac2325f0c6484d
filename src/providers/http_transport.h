#pragma once

// The single libcurl exchange shared by provider and tool requests; internal to the provider
// sources.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <string_view>

#include "providers/http_client.h"
#include "providers/json_body.h"

namespace zorv::providers::transport {

// A body longer than a request keeps either fails the exchange or is counted without being kept.
enum class BodyOverflow { Fail, CountOnly };

struct Outcome;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // A body read as it is sent, in place of `body`; not owned, and left at its end.
  JsonBody* streamed_body = nullptr;
  // A limit for the whole exchange, redirects included; zero for none.
  std::chrono::milliseconds total_timeout{0};
  // How many body bytes to keep.
  std::size_t keep_body_bytes = kMaxProviderResponseBytes;
  // What happens to the bytes past `keep_body_bytes`.
  BodyOverflow overflow = BodyOverflow::Fail;
  // Reading stops once more than this many body bytes have arrived; zero reads to the end.
  std::size_t read_limit_bytes = 0;
  // When set, each response's body is handed here piece by piece as it arrives instead of being
  // kept (`head` tells its status and headers); returning false ends the exchange.
  std::function<bool(const Outcome& head, std::string_view piece)> body_sink;
  // When set, asked at least about once a second during the exchange; true ends it at once.
  std::function<bool()> stop_requested;
};

struct Outcome {
  // Set once the whole head of the final response has arrived: not a 1xx head, not a
  // redirect that is followed.
  bool response_began = false;
  // Whether the last hop's final response head arrived whole; `status` means nothing otherwise.
  bool head_complete = false;
  int status = 0;
  std::string content_type;
  // The header lines of the latest response head, as sent.
  std::vector<HttpHeader> headers;
  std::string body;              // the kept bytes
  std::uint64_t body_bytes = 0;  // every byte received, up to the read limit
  // True when the body went on past the read limit and was not read to its end.
  bool body_cut_short = false;
  // The transport error, when the exchange did not complete; never holds a credential.
  std::optional<std::string> error;
  // The connection was reset or closed before a single byte of an answer came.
  bool ended_before_answer = false;
  // The final response's Retry-After value, as sent.
  std::optional<std::string> retry_after;
};

// The values of `request` that must never appear in a log line or an error text: credential
// header values, "key" query values and the login of any proxy named in the environment.
std::vector<std::string> request_secrets(const Request& request);

// Performs `request` on `client`, following redirects. `on_response_began` runs once, when the
// whole head of the final response has arrived.
Outcome perform(HttpClient& client, const Request& request, const std::function<void()>& on_response_began = {});

}  // namespace zorv::providers::transport
