#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"

namespace zorv::test {

// How a faulty server ends a connection once its reply bytes are out.
enum class ConnectionEnd {
  // An orderly close (with a TLS close_notify over TLS).
  Close,
  // A TCP reset, sent only after the client's system has received every byte of the reply.
  Reset,
};

// What a faulty server answers to every request: raw bytes, which need not be a whole or valid
// HTTP response, then the end of the connection.
struct FaultyReply {
  std::string bytes;
  ConnectionEnd end = ConnectionEnd::Close;
};

// A server on 127.0.0.1 and a free port that reads each request whole, answers it with a
// scripted `FaultyReply` and ends the connection, plain or over TLS, for faults cpp-httplib
// cannot produce (a reset in the middle of the head, a body cut short of its Content-Length).
// Connections are served one at a time. Stops when destroyed.
class FaultServer {
 public:
  explicit FaultServer(FaultyReply reply, std::optional<TlsFiles> tls = std::nullopt);
  // Answers the n-th request with the n-th of `replies`, and every later one with the last.
  explicit FaultServer(std::vector<FaultyReply> replies, std::optional<TlsFiles> tls = std::nullopt);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string base_url() const;
  // The number of requests read whole so far.
  int requests() const { return requests_.load(); }

 private:
  void serve();

  std::vector<FaultyReply> replies_;
  std::optional<TlsFiles> tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  int connection_fd_ = -1;  // the connection being served, guarded by `mutex_`
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Makes closing the TCP socket `fd` send a reset, once the peer has received everything sent
// on it (a reset throws away what is still waiting to be sent).
void reset_on_close(int fd);

// A plain HTTP/1.1 response head with `status`, its reason and these header lines (each ending
// in CRLF), closed by the empty line.
std::string response_head(int status, const std::string& header_lines);

}  // namespace zorv::test
