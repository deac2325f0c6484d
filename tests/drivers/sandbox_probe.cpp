// A test-only program that tries, from inside a confined command, what the sandbox must refuse
// or allow, and prints what happened; and that runs a program on a kernel made to look as if it
// had no Landlock. It is not installed.
//
//   sandbox_probe tcp PORT            connect to 127.0.0.1:PORT
//   sandbox_probe udp PORT            send a datagram to 127.0.0.1:PORT
//   sandbox_probe unix                a Unix socket pair carrying one byte
//   sandbox_probe euid                the effective user id (run as a set-uid copy)
//   sandbox_probe no-landlock PROGRAM ARGS...
//                                     exec PROGRAM with landlock_create_ruleset failing with ENOSYS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A socket of `type` and the loopback address at `port`; -1 (with the reason printed) when
// the socket is refused.
int loopback_socket(int type, int port, sockaddr_in& address) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) {
    std::printf("socket: %s\n", std::strerror(errno));
    return -1;
  }
  address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd;
}

int tcp(int port) {
  sockaddr_in address;
  const int fd = loopback_socket(SOCK_STREAM, port, address);
  if (fd < 0) return 1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::printf("connect: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("tcp connected\n");
  return 0;
}

int udp(int port) {
  sockaddr_in address;
  const int fd = loopback_socket(SOCK_DGRAM, port, address);
  if (fd < 0) return 1;
  if (::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) != 1) {
    std::printf("sendto: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("udp sent\n");
  return 0;
}

int unix_pair() {
  int fds[2];
  char byte = 'x';
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || ::write(fds[0], &byte, 1) != 1 ||
      ::read(fds[1], &byte, 1) != 1) {
    std::printf("unix: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("unix ok\n");
  return 0;
}

int without_landlock(char** argv) {
  scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
  if (context == nullptr ||
      seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0) != 0 ||
      seccomp_load(context) != 0) {
    std::fprintf(stderr, "sandbox_probe: cannot install the filter\n");
    return 125;
  }
  ::execvp(argv[0], argv);
  std::fprintf(stderr, "sandbox_probe: %s: %s\n", argv[0], std::strerror(errno));
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "tcp" && argc == 3) return tcp(std::atoi(argv[2]));
  if (what == "udp" && argc == 3) return udp(std::atoi(argv[2]));
  if (what == "unix") return unix_pair();
  if (what == "euid") {
    std::printf("euid=%u uid=%u\n", ::geteuid(), ::getuid());
    return 0;
  }
  if (what == "no-landlock" && argc > 2) return without_landlock(argv + 2);
  std::fprintf(stderr, "usage: sandbox_probe tcp PORT | udp PORT | unix | euid | no-landlock PROGRAM ARGS...\n");
  return 2;
}
