/*
 * Runs a loopback test server on one background thread that takes connections one at a time, reads
 * each request until its head and its Content-Length body are in, then writes a scripted reply and
 * ends the connection with an orderly close or a TCP reset. The constructor binds and listens
 * before it starts the thread, so `port()` and `base_url()` are usable as soon as it returns.
 * `serve()` builds the TLS context once and wraps each accepted socket in a Channel, which goes
 * through OpenSSL when a context exists and straight to the socket otherwise. The destructor and
 * `serve()` share `stopping_` and, under `mutex_`, `connection_fd_`, so the destructor can shut
 * down whatever socket the thread blocks on before joining it.
 */
#include "support/fault_server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace zorv::test {

namespace {

// These deleters let unique_ptr free the OpenSSL objects on every exit path, including the early
// return in `serve()` when the certificate or key does not load.
struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Reads and writes one connection, plain or through TLS.
class Channel {
 public:
  // With a null context `ssl_` stays empty, and every method then falls through to the plain
  // socket calls.
  Channel(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx == nullptr) return;
    ssl_.reset(SSL_new(ctx));
    SSL_set_fd(ssl_.get(), fd);
  }
  // A plain channel needs no handshake; over TLS only a return of 1 from SSL_accept counts, and on
  // failure `serve()` reads nothing and sends no reply.
  bool handshake() { return !ssl_ || SSL_accept(ssl_.get()) == 1; }
  long read(char* buffer, std::size_t size) {
    if (ssl_) return SSL_read(ssl_.get(), buffer, static_cast<int>(size));
    return ::recv(fd_, buffer, size, 0);
  }
  // Loops because send and SSL_write may take fewer bytes than offered; MSG_NOSIGNAL makes a send
  // to a closed peer return an error instead of raising SIGPIPE.
  bool write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const long n = ssl_ ? SSL_write(ssl_.get(), bytes.data() + done, static_cast<int>(bytes.size() - done))
                          : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void close_notify() {
    if (ssl_) SSL_shutdown(ssl_.get());
  }

 private:
  int fd_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
};

// True once `request` holds a whole head and as many body bytes as its Content-Length says.
bool request_complete(const std::string& request) {
  // The Content-Length match counts only before the blank line, and 16 is the length of
  // "Content-Length: "; stoul stops at the CR. Example: a blank line at offset 40 and
  // "Content-Length: 5" need 40 + 4 + 5 = 49 bytes.
  const std::size_t end = request.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::size_t length = 0;
  const std::size_t at = request.find("Content-Length: ");
  if (at != std::string::npos && at < end) length = std::stoul(request.substr(at + 16));
  return request.size() >= end + 4 + length;
}

// Waits until the peer has acknowledged every byte sent on `fd`, so that a reset cannot
// discard reply bytes still waiting in this side's send queue.
void wait_until_acknowledged(int fd) {
  // SIOCOUTQ gives the bytes still in the send queue; this polls it every 2 ms for at most 10
  // seconds and stops at once if the ioctl fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int unsent = 0;
  while (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

// A linger of on with a zero timeout makes the later `close()` abort the connection with a reset;
// the wait comes first because the abort drops anything still queued.
void reset_on_close(int fd) {
  wait_until_acknowledged(fd);
  const linger abort_on_close{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
}

// Example: `response_head(200, "Content-Length: 3\r\n")` gives "HTTP/1.1 200
// Reason\r\nContent-Length: 3\r\n\r\n".
std::string response_head(int status, const std::string& header_lines) {
  return "HTTP/1.1 " + std::to_string(status) + " Reason\r\n" + header_lines + "\r\n";
}

FaultServer::FaultServer(FaultyReply reply, std::optional<TlsFiles> tls)
    : FaultServer(std::vector<FaultyReply>{std::move(reply)}, std::move(tls)) {}

FaultServer::FaultServer(std::vector<FaultyReply> replies, std::optional<TlsFiles> tls)
    : replies_(std::move(replies)), tls_(std::move(tls)) {
  // The zero-filled address leaves port 0, so the kernel picks a free port that getsockname then
  // reports.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("fault server could not listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// Setting `stopping_` and shutting sockets down under the same mutex that `serve()` takes after
// accept means a connection accepted just after this block is shut down by the thread itself, so
// `join()` cannot hang on it.
FaultServer::~FaultServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes a blocking accept or read.
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (connection_fd_ >= 0) ::shutdown(connection_fd_, SHUT_RDWR);
  }
  thread_.join();
  ::close(listen_fd_);
}

std::string FaultServer::base_url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void FaultServer::serve() {
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
  if (tls_) {
    ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), tls_->cert_path.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), tls_->key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
      return;
    }
  }
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Once the destructor has shut down the listening socket, accept fails and the loop goes back
    // to check `stopping_`.
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      connection_fd_ = fd;
      if (stopping_) ::shutdown(fd, SHUT_RDWR);
    }
    // TCP_NODELAY sends small reply writes at once instead of holding them back to merge them.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      Channel channel(fd, ctx.get());
      std::string request;
      char buffer[16384];
      bool whole = false;
      if (channel.handshake()) {
        // Reading stops at a whole request, at end of stream or at an error; a request that is not
        // whole gets no reply and the connection is simply closed.
        for (long n; !whole && (n = channel.read(buffer, sizeof buffer)) > 0;) {
          request.append(buffer, static_cast<std::size_t>(n));
          whole = request_complete(request);
        }
      }
      if (whole) {
        // Example: with two replies, the first, second and third requests use indexes 0, 1 and 1.
        const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(requests_.load()), replies_.size() - 1);
        const FaultyReply& reply = replies_[index];
        // Counted before the reply goes out, so a client that has its answer already sees this
        // request in `requests()`.
        ++requests_;
        channel.write(reply.bytes);
        if (reply.end == ConnectionEnd::Reset) {
          reset_on_close(fd);
        } else {
          channel.close_notify();
        }
      }
    }
    // `connection_fd_` is cleared under the lock before the close, so the destructor never shuts
    // down a descriptor number that has been closed.
    std::lock_guard lock(mutex_);
    connection_fd_ = -1;
    ::close(fd);
  }
}

}  // namespace zorv::test
