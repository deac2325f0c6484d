#include "mcp/event_stream.h"

#include <utility>

namespace zorv::mcp {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDataField = "data";

// Whether a line that begins with `start` is a data line.
bool is_data_line(std::string_view start) {
  const std::size_t colon = start.find(':');
  return colon == kDataField.size() && start.starts_with(kDataField);
}

} // namespace

EventStreamParser::EventStreamParser(std::size_t max_data_bytes, Handler on_event)
    : max_bytes_(max_data_bytes), on_event_(std::move(on_event)) {}

void EventStreamParser::feed(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue; // the second half of CRLF
    }
    if (c == '\r' || c == '\n') {
      after_cr_ = c == '\r';
      end_line();
      continue;
    }
    // Copy the rest of the line at once rather than byte by byte.
    std::size_t end = piece.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = piece.size();
    const std::string_view run = piece.substr(i, end - i);
    i = end - 1;
    if (line_too_long_) {
      if (long_line_is_data_) data_bytes_ += run.size();
      continue;
    }
    // The line holds at most one more byte than the limit: a data line that long is already
    // too long, so the rest of it need not be kept.
    if (line_.size() + run.size() <= max_bytes_ + kDataField.size() + 2) {
      line_.append(run);
      continue;
    }
    std::string start = line_.substr(0, kDataField.size() + 1);
    start.append(run.substr(0, kDataField.size() + 1 - start.size()));
    long_line_is_data_ = is_data_line(start);
    if (long_line_is_data_) {
      oversized_ = true;
      has_data_ = true;
      data_bytes_ += line_.size() + run.size();
      data_.clear();
    }
    line_too_long_ = true;
    line_.clear();
  }
}

void EventStreamParser::end_line() {
  if (line_too_long_) {
    line_too_long_ = false;
    return;
  }
  std::string_view line = line_;
  if (at_start_) {
    at_start_ = false;
    if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  }
  if (line.empty()) {
    dispatch();
  } else if (!line.starts_with(':')) {
    const std::size_t colon = line.find(':');
    std::string_view value;
    if (colon != std::string_view::npos) {
      value = line.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
    }
    take_field(line.substr(0, colon), value);
  }
  line_.clear();
}

void EventStreamParser::take_field(std::string_view name, std::string_view value) {
  if (name == "event") {
    type_ = value;
  } else if (name == kDataField) {
    const std::size_t added = value.size() + (has_data_ ? 1 : 0);
    has_data_ = true;
    data_bytes_ += added;
    if (oversized_) return;
    if (data_.size() + added > max_bytes_) {
      oversized_ = true;
      data_.clear();
      return;
    }
    if (added > value.size()) data_ += '\n';
    data_.append(value);
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) last_event_id_ = std::string(value);
  }
  // `retry` and unknown fields change nothing here.
}

void EventStreamParser::dispatch() {
  const bool wanted = (type_.empty() || type_ == "message") && has_data_ && (oversized_ || !data_.empty());
  if (wanted) {
    StreamEvent event;
    event.oversized = oversized_;
    event.bytes = data_bytes_;
    if (!oversized_) event.data = std::move(data_);
    on_event_(std::move(event));
  }
  type_.clear();
  data_.clear();
  has_data_ = false;
  oversized_ = false;
  data_bytes_ = 0;
}

} // namespace zorv::mcp
