#include "support/http_server.h"

#include <chrono>
#include <stdexcept>

namespace zorv::test {

TestHttpServer::TestHttpServer(std::optional<TlsFiles> tls) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert_path.c_str(), tls->key_path.c_str());
    tls_ = true;
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Recorded before the response goes out (the logger runs only after it has been sent), so a
  // client that has its answer always finds its request recorded.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    RecordedRequest recorded{req.method, req.path, req.target, req.headers, req.body};
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
  });
  // The accept loop builds its worker pool only after it reports running; tests that count the
  // process's threads must not sample while the pool is still starting them. The pool's
  // constructor returns once every worker thread exists.
  server_->new_task_queue = [this] {
    auto* pool = new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT);
    workers_started_.store(true);
    return pool;
  };
}

TestHttpServer::~TestHttpServer() { stop(); }

void TestHttpServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  // The socket already listens after binding, so clients may connect at once.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so a server stopped right after start()
  // would otherwise never end; and until its workers exist, the process's thread count moves.
  while (!server_->is_running() || !workers_started_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TestHttpServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestHttpServer::base_url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace zorv::test
