/*
 * Reads one HTTP answer body as it arrives: take picks a reading from the head, collecting a JSON
 * body for finish to hand over, feeding an event stream to a parser whose events reach on_event,
 * or keeping a short error excerpt. The reader counts as answered once its reply is delivered;
 * expect_new_head makes the next answer's head be decided afresh.
 */
#include "mcp/http_answer.h"

#include <fmt/format.h>

#include "providers/http_text.h"
#include "util/json_depth.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::mcp {

namespace {

namespace http = providers::transport;

// How much of an error answer's body goes into the error text.
constexpr std::size_t kErrorBodyBytes = 200;

// Drops parameters and case: 'Application/JSON; charset=utf-8' gives 'application/json'.
std::string lower_media_type(std::string_view content_type) {
  return text::to_lower_ascii(text::trim(content_type.substr(0, content_type.find(';'))));
}

} // namespace

std::optional<std::string> header_value(const std::vector<providers::HttpHeader>& headers, std::string_view name) {
  const std::string wanted = text::to_lower_ascii(name);
  for (const auto& h : headers) {
    if (text::to_lower_ascii(h.name) == wanted) return h.value;
  }
  return std::nullopt;
}

std::string error_body_excerpt(std::string_view body) {
  // Cut to 200 bytes first, then made valid UTF-8; control bytes and DEL become spaces so the
  // excerpt is one line.
  std::string text = utf8::make_valid(utf8::truncate_bytes(body, kErrorBodyBytes));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = ' ';
  }
  return std::string(text::trim(text));
}

nlohmann::json member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nlohmann::json() : *it;
}

std::string status_text(int status) {
  const std::string_view reason = providers::reason_phrase(status);
  return reason.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {} {}", status, reason);
}

bool AnswerReader::take(const http::Outcome& head, std::string_view piece) {
  // A head with another status than the one decided on, such as the 200 after a 302, is decided
  // again.
  if (kind_ == Kind::Undecided || head.status != status_) decide(head);
  switch (kind_) {
  case Kind::Json:
    json_bytes_ += piece.size();
    // Past the limit the buffer is freed but counting goes on, so the reported size stays true.
    if (json_bytes_ <= kMaxMessageBytes) {
      json_.append(piece);
    } else {
      json_.clear();
      json_.shrink_to_fit();
    }
    return true;
  case Kind::Stream:
    stream_->feed(piece);
    return true;
  case Kind::Unreadable:
    if (excerpt_.size() < kErrorBodyBytes) excerpt_.append(piece.substr(0, kErrorBodyBytes - excerpt_.size()));
    // False once 200 bytes are kept: pieces of 150 then 100 keep 150 plus 50.
    return excerpt_.size() < kErrorBodyBytes;
  default:
    return true;
  }
}

void AnswerReader::finish() {
  // Only a JSON body with bytes is handed over, and it counts as the reply without checking its
  // id.
  if (kind_ != Kind::Json || json_bytes_ == 0) return;
  answered_ = true;
  if (json_bytes_ > kMaxMessageBytes) {
    deliver_(Incoming{{}, true, json_bytes_});
  } else {
    deliver_(Incoming{std::move(json_), false, json_bytes_});
  }
}

void AnswerReader::decide(const http::Outcome& head) {
  status_ = head.status;
  const std::string type = lower_media_type(header_value(head.headers, "Content-Type").value_or(""));
  if (head.status >= 300 && head.status <= 399) {
    kind_ = Kind::Ignored; // a redirect's body; the next hop brings the answer
  } else if (head.status < 200 || head.status > 299) {
    kind_ = Kind::Unreadable;
  } else if (type == "application/json") {
    kind_ = Kind::Json;
  } else if (type == "text/event-stream") {
    kind_ = Kind::Stream;
    if (stream_) {
      stream_->start_over(); // the same stream, picked up again
    } else {
      stream_.emplace(kMaxMessageBytes, [this](StreamEvent event) { on_event(std::move(event)); });
    }
  } else {
    kind_ = Kind::Unreadable;
  }
}

void AnswerReader::on_event(StreamEvent event) {
  if (event.oversized) {
    deliver_(Incoming{{}, true, event.bytes});
    return;
  }
  if (!request_id_.is_null()) {
    const auto parsed =
        json_depth::exceeds(event.data) ? nlohmann::json() : nlohmann::json::parse(event.data, nullptr, false);
    if (parsed.is_object() && !parsed.contains("method") && member(parsed, "id") == request_id_) {
      answered_ = true;
    }
  }
  // Every event is handed over, the server's own requests and notifications included.
  deliver_(Incoming{std::move(event.data), false, event.bytes});
}

} // namespace zorv::mcp
