#pragma once

// How JSON-RPC messages travel between zorv and one MCP server. A local server speaks over its
// standard input and output, one message per line; a remote one over Streamable HTTP.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zorv::mcp {

using Clock = std::chrono::steady_clock;

// The largest message zorv reads from a server. A longer one is discarded without being held in
// memory, and the request it answers fails.
inline constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;

// A message that arrived, or the news that one was too long to read.
struct Incoming {
  // The message's JSON text; empty when `oversized`.
  std::string text;
  // True when a message longer than kMaxMessageBytes was dropped; `bytes` counts at least what
  // was read of it.
  bool oversized = false;
  std::size_t bytes = 0;
};

// One connection to one server. Used by one thread at a time.
class Transport {
 public:
  virtual ~Transport() = default;

  // Sends one JSON-RPC message (compact JSON text, no newline). Fails when the server is gone.
  virtual Status send(std::string_view message) = 0;

  // Waits until `deadline` for the next message from the server: nothing when the deadline
  // passes first; an error when the server is gone (it exited, closed its output, or the
  // connection failed), whose message says why, e.g. "the server exited with status 1".
  virtual Result<std::optional<Incoming>> receive(Clock::time_point deadline) = 0;

  // Tells the transport the protocol revision the handshake agreed on (Streamable HTTP sends it
  // with every later request).
  virtual void set_protocol_version(std::string_view /*version*/) {}

  // A descriptor that a signal handler may write one whole message line to (a local server's
  // standard input), so that a cancellation still goes out when an interrupt ends zorv; -1 when
  // the transport has none.
  virtual int interrupt_fd() const { return -1; }

  // Ends the connection and the server with it (a local server's whole process group). Safe to
  // call more than once; the destructor calls it.
  virtual void close() = 0;
};

}  // namespace zorv::mcp
