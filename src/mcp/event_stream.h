#pragma once

// Reads a server-sent event stream (text/event-stream) as it arrives, piece by piece.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::mcp {

// One `message` event: its data, or the news that the data was longer than the limit.
struct StreamEvent {
  std::string data; // data lines joined by "\n"; empty when `oversized`
  bool oversized = false;
  std::size_t bytes = 0; // the data's length, or at least what arrived of it
};

// Splits a stream into events. Lines end in LF, CRLF or CR; lines starting with ":" are
// comments; events with another type than `message` and events without data are skipped. Data
// longer than `max_data_bytes` is counted, not kept.
class EventStreamParser {
public:
  using Handler = std::function<void(StreamEvent)>;

  EventStreamParser(std::size_t max_data_bytes, Handler on_event);

  // Reads the next piece of the stream; calls the handler for each event it completes.
  void feed(std::string_view piece);

  // The id of the latest event that named one, if any.
  const std::optional<std::string>& last_event_id() const { return last_event_id_; }

private:
  void end_line();
  void take_field(std::string_view name, std::string_view value);
  void dispatch();

  std::size_t max_bytes_;
  Handler on_event_;
  std::string line_;
  bool line_too_long_ = false;
  bool long_line_is_data_ = false;
  bool after_cr_ = false;
  bool at_start_ = true;
  std::string type_;
  std::string data_;
  bool has_data_ = false;
  bool oversized_ = false;
  std::size_t data_bytes_ = 0;
  std::optional<std::string> last_event_id_;
};

} // namespace zorv::mcp
