#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/http_client.h"
#include "util/error.h"

namespace zorv::providers {

// How much of a response body a tool request keeps unless it asks for less.
inline constexpr std::size_t kDefaultToolBodyBytes = std::size_t{16} * 1024 * 1024;

// A request a tool makes on the model's behalf.
struct ToolHttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given; nothing else is added (no User-Agent, no Accept, no Content-Type).
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // When set, a status outside 200 to 299 is the error "<label>: HTTP <code> <reason>".
  bool fail_on_error_status = false;
  // How many body bytes to keep; the rest is only counted.
  std::size_t keep_body_bytes = kDefaultToolBodyBytes;
  // Reading stops once the body goes past this many bytes; zero reads it to the end.
  std::size_t read_limit_bytes = 0;
};

// What a tool gets back.
struct ToolHttpResponse {
  int status = 0;
  std::string reason;         // the standard reason phrase, empty when the code has none
  std::string body;           // the kept bytes decoded to UTF-8 by the response charset
  std::uint64_t body_bytes = 0;  // every body byte received (at most the read limit)
  bool body_cut_short = false;   // the body went on past the read limit
};

// Sends `request` from a worker thread with a 30-second limit for the whole exchange and waits
// for it. Transport failures read "<failure_label>: <transport error>".
Result<ToolHttpResponse> run_tool_request(std::string_view failure_label, const ToolHttpRequest& request);

}  // namespace zorv::providers
