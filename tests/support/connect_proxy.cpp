#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/fault_server.h"

namespace zorv::test {

namespace {

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of SIGPIPE. Returns false on an error or a zero-byte send.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Tries each address getaddrinfo returns, in order, and stops at the first that connects. Returns
// -1 if the lookup fails or no address connects.
int connect_to(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

// Splits "host:port" (or "[v6]:port"); `default_port` when none is given.
std::pair<std::string, int> split_authority(const std::string& authority, int default_port) {
  // Uses the last colon. A ']' after it means that colon sits inside a bracketed IPv6 literal with
  // no port, so "[::1]" gives {"[::1]", default_port}.
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos || authority.find(']', colon) != std::string::npos) {
    return {authority, default_port};
  }
  std::string host = authority.substr(0, colon);
  // Strips the brackets, so "[::1]:8443" yields host "::1" and port 8443.
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return {host, std::stoi(authority.substr(colon + 1))};
}

}  // namespace

ConnectProxy::ConnectProxy(Route route) : route_(std::move(route)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back into port_ below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("proxy could not listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread is started last, so listen_fd_ and port_ are set before accept_loop uses them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() { stop(); }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void ConnectProxy::stop() {
  // The exchange makes a second call return at once, such as the destructor's call after an
  // explicit stop.
  if (stopping_.exchange(true)) return;
  // The acceptor is joined first, so no new connection thread can be added while the list is being
  // swapped out.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // The list is swapped out under the lock and joined outside it, because serve threads take
    // mutex_ to record heads.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listen_fd_);
}

void ConnectProxy::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The timeout lets the loop see stopping_ without needing a wakeup.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client_fd) {
  std::string head;
  char buffer[16384];
  // Reads until the blank line that ends the head, and gives up at 64 KiB, on EOF or error, or on
  // stop. Bytes past the head, such as a body or early tunnel data, are kept in rest.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping_) {
    pollfd p{client_fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(client_fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const auto end = head.find("\r\n\r\n");
  // A head that never completes is dropped without being recorded.
  if (end == std::string::npos) {
    ::close(client_fd);
    return;
  }
  std::string rest = head.substr(end + 4);
  head.resize(end + 4);
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  const auto sp1 = line.find(' ');
  const auto sp2 = line.find(' ', sp1 + 1);
  const std::string method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);

  std::pair<std::string, int> where;
  std::string forward;  // what goes upstream first
  if (method == "CONNECT") {
    where = split_authority(target, 443);
  } else if (target.rfind("http://", 0) == 0) {
    const auto slash = target.find('/', 7);
    where = split_authority(target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7), 80);
    const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
    // Rebuilds the request in origin form: path plus the original version, then the original
    // header lines and any body bytes already read.
    forward = method + " " + path + line.substr(sp2) + head.substr(line.size()) + rest;
  } else {
    const std::string reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(client_fd, reply.data(), reply.size());
    ::close(client_fd);
    return;
  }
  if (route_) where = route_(where.first, where.second);
  const int upstream = connect_to(where.first, where.second);
  if (upstream < 0) {
    const std::string reply = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(client_fd, reply.data(), reply.size());
    ::close(client_fd);
    return;
  }
  if (method == "CONNECT") {
    // The 200 is sent only after upstream connects, so a failed connect answers 502 instead.
    const std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n";
    send_all(client_fd, reply.data(), reply.size());
    // For a tunnel, only the bytes the client sent after the head go upstream first.
    forward = rest;
  }
  bool open = send_all(upstream, forward.data(), forward.size());
  while (open && !stopping_) {
    pollfd fds[2] = {{client_fd, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // A zero read is an orderly close and ends the relay in both directions.
      if (n <= 0) {
        // A reset on one side is passed on as a reset, so the other end sees what happened.
        if (n < 0 && errno == ECONNRESET) reset_on_close(i == 0 ? upstream : client_fd);
        open = false;
        break;
      }
      open = send_all(i == 0 ? upstream : client_fd, buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(upstream);
  ::close(client_fd);
}

}  // namespace zorv::test
