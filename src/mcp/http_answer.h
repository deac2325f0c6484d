#pragma once

// How the body of one answer of a Streamable HTTP server is read: as one JSON message, as an
// event stream of messages, or as the excerpt of an error, decided by its head.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/event_stream.h"
#include "mcp/transport.h"
#include "providers/http_client.h"
#include "providers/http_transport.h"

namespace zorv::mcp {

// The value of header `name` (any case) among `headers`.
std::optional<std::string> header_value(const std::vector<providers::HttpHeader>& headers, std::string_view name);

// The start of an error answer's body as one line of valid text.
std::string error_body_excerpt(std::string_view body);

// `value[key]`, or null when `value` is no object or lacks the key.
nlohmann::json member(const nlohmann::json& value, const char* key);

// "HTTP 404 Not Found".
std::string status_text(int status);

// Reads the body of one answer as it arrives and hands over each message in it.
class AnswerReader {
public:
  enum class Kind { Undecided, Ignored, Json, Stream, Unreadable };

  // `request_id`: the id of the request the answer is for (null for none); it must outlive the
  // reader. `deliver` gets each message.
  AnswerReader(const nlohmann::json& request_id, std::function<void(Incoming)> deliver)
      : request_id_(request_id), deliver_(std::move(deliver)) {}

  // Takes the next piece of the body whose head is `head`; false once nothing more is wanted.
  bool take(const providers::transport::Outcome& head, std::string_view piece);

  // Hands over a JSON body once it has all arrived.
  void finish();

  Kind kind() const { return kind_; }
  const EventStreamParser* stream() const { return stream_ ? &*stream_ : nullptr; }
  // Reads the next answer's head afresh.
  void expect_new_head() { status_ = 0; }
  // True once the reply to the request has been handed over.
  bool answered() const { return answered_; }
  const std::string& excerpt() const { return excerpt_; }

private:
  void decide(const providers::transport::Outcome& head);
  void on_event(StreamEvent event);

  const nlohmann::json& request_id_;
  std::function<void(Incoming)> deliver_;
  Kind kind_ = Kind::Undecided;
  int status_ = 0;
  std::string json_;
  std::size_t json_bytes_ = 0;
  std::optional<EventStreamParser> stream_;
  std::string excerpt_;
  bool answered_ = false;
};

} // namespace zorv::mcp
