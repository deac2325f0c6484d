#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorv::test {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;      // without the query
  std::string target;    // path and query as sent
  httplib::Headers headers;
  std::string body;
};

// Certificate and key files for a TLS test server.
struct TlsFiles {
  std::string cert_path;
  std::string key_path;
};

// An in-process HTTP (or HTTPS) server on 127.0.0.1 and a free port. Register handlers on
// `server()`, then `start()`; every request is recorded. Stops when destroyed.
class TestHttpServer {
 public:
  explicit TestHttpServer(std::optional<TlsFiles> tls = std::nullopt);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  httplib::Server& server() { return *server_; }
  void start();
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string base_url() const;

  std::vector<RecordedRequest> requests() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  // Raised once the server's worker pool exists with all its threads.
  std::atomic<bool> workers_started_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace zorv::test
