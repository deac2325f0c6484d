#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorv::test {

// A small HTTP proxy on 127.0.0.1 and a free port. It tunnels CONNECT requests and forwards
// absolute-form requests (plain http:// through a proxy). A route function may send a target
// elsewhere, e.g. a public host name to a local TLS server. Every request head it receives is
// recorded. Stops when destroyed.
class ConnectProxy {
 public:
  // Maps the requested host and port to where the proxy really connects.
  using Route = std::function<std::pair<std::string, int>(const std::string& host, int port)>;

  explicit ConnectProxy(Route route = {});
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string url() const;
  // The request heads received so far, each as sent (request line and header lines).
  std::vector<std::string> heads() const;
  void stop();

 private:
  void accept_loop();
  void serve(int client_fd);

  Route route_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> heads_;
};

}  // namespace zorv::test
