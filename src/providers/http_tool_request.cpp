#include "providers/http_tool_request.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "providers/http_text.h"
#include "providers/http_curl_api.h"
#include "providers/http_transport.h"

namespace zorv::providers {

namespace {

constexpr std::chrono::seconds kToolRequestLimit{30};

Result<ToolHttpResponse> send_tool_request(const std::string& label, const ToolHttpRequest& request) {
  HttpClient client;
  transport::Request transfer;
  transfer.method = request.method;
  transfer.url = request.url;
  transfer.headers = request.headers;
  transfer.body = request.body;
  transfer.total_timeout = kToolRequestLimit;
  transfer.keep_body_bytes = request.keep_body_bytes;
  transfer.overflow = transport::BodyOverflow::CountOnly;
  transfer.read_limit_bytes = request.read_limit_bytes;
  const transport::Outcome outcome = transport::perform(client, transfer);
  const bool final_head = outcome.head_complete && (outcome.status < 300 || outcome.status > 399);
  if (outcome.error && !final_head) return fail(fmt::format("{}: {}", label, *outcome.error));
  const std::string_view reason = reason_phrase(outcome.status);
  // The status is known before the body is read, so it decides even when the body breaks off.
  if (request.fail_on_error_status && (outcome.status < 200 || outcome.status > 299)) {
    return fail(fmt::format("{}: HTTP {} {}", label, outcome.status,
                            reason.empty() ? std::string_view("<unknown status code>") : reason));
  }
  if (outcome.error) return fail(fmt::format("Failed to read response body: {}", *outcome.error));
  return ToolHttpResponse{outcome.status, std::string(reason), decode_body_text(outcome.body, outcome.content_type),
                          outcome.body_bytes, outcome.body_cut_short};
}

}  // namespace

Result<ToolHttpResponse> run_tool_request(std::string_view failure_label, const ToolHttpRequest& request) {
  // Loaded (and globally initialised) here, before the worker thread uses it.
  (void)transport::load_curl();
  Result<ToolHttpResponse> result = fail("HTTP worker thread panicked");
  const std::string label(failure_label);
  try {
    std::thread worker([&] {
      try {
        result = send_tool_request(label, request);
      } catch (...) {
        result = fail("HTTP worker thread panicked");
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    return fail(fmt::format("{}: cannot start the HTTP worker thread", label), e.what());
  }
  return result;
}

}  // namespace zorv::providers
