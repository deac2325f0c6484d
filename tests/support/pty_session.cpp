/*
 * Runs a program on a pseudo-terminal and lets a test type into it, resize it, read its output and
 * wait for it to end. The constructor forks a child whose controlling terminal and standard
 * streams are the terminal's slave side, while the parent keeps the master side in non-blocking
 * mode. Output reaches `output_` only through `pump`, which `wait_for`, `expect`, `drain` and
 * `wait_exit` call in loops bounded by a deadline; `text()` strips escapes anew on each call.
 * `expected_until_` is an offset into that stripped text that `expect` moves forward, so
 * successive expectations match in order.
 */
#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <stdexcept>

namespace zorv::test {

// A CSI sequence is skipped up to its final byte in 0x40–0x7e, and the loop's `++i` then skips
// that byte: "\x1b[31mred" gives "red". An OSC sequence is skipped through its BEL, any other
// escape drops ESC and the next character, and CR is always dropped.
std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\x1b') {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        i += 2;
        while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      } else if (i + 1 < text.size() && text[i + 1] == ']') {
        while (i < text.size() && text[i] != '\x07') ++i;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '\r') continue;
    out += c;
  }
  return out;
}

PtySession::PtySession(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& cwd) {
  // The argument and environment arrays are built before the fork, so the child only calls
  // login_tty, chdir and execve.
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [key, value] : env) env_storage.push_back(key + "=" + value);
  // TERM is added only when the caller's environment lacks it.
  if (!env.contains("TERM")) env_storage.emplace_back("TERM=xterm-256color");
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  int slave_fd = -1;
  char slave_name[256] = {};
  // The terminal starts at 40 rows by 120 columns.
  if (::openpty(&master_fd_, &slave_fd, slave_name, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  slave_name_ = slave_name;
  // Read before the program can change anything.
  ::tcgetattr(slave_fd, &initial_settings_);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(master_fd_);
    // login_tty starts a new session and makes the slave side the controlling terminal and all
    // three standard streams; the exit codes 125, 126 and 127 tell a failed login_tty, chdir and
    // execve apart in `wait_exit`.
    if (::login_tty(slave_fd) != 0) ::_exit(125);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave_fd);
  ::fcntl(master_fd_, F_SETFL, ::fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
}

termios PtySession::current_settings() const {
  termios settings{};
  // The slave side is reopened by name on each call; O_NOCTTY keeps the test process from taking
  // it as its controlling terminal.
  const int fd = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open the terminal " + slave_name_);
  ::tcgetattr(fd, &settings);
  ::close(fd);
  return settings;
}

bool same_settings(const termios& a, const termios& b) {
  // Only the four mode fields, the control characters and the two speeds are compared; any other
  // field of termios is ignored.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

PtySession::~PtySession() {
  // The program is killed and reaped only if `wait_exit` has not already done so.
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_fd_ >= 0) ::close(master_fd_);
}

void PtySession::resize(unsigned short rows, unsigned short cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  // The terminal itself sends SIGWINCH to the program's process group.
  ::ioctl(master_fd_, TIOCSWINSZ, &size);
}

void PtySession::send(std::string_view keys) {
  std::size_t written = 0;
  while (written < keys.size()) {
    // The master side is non-blocking, so EAGAIN and EINTR just retry; any other error drops the
    // rest of the keys.
    const ssize_t w = ::write(master_fd_, keys.data() + written, keys.size() - written);
    if (w > 0) written += static_cast<std::size_t>(w);
    else if (errno != EAGAIN && errno != EINTR) return;
  }
}

bool PtySession::pump(std::chrono::milliseconds timeout) {
  pollfd fd{master_fd_, POLLIN, 0};
  // A time-out or a poll error reads nothing and still reports the terminal as open.
  if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t r = ::read(master_fd_, buffer, sizeof buffer);
  if (r > 0) {
    output_.append(buffer, static_cast<std::size_t>(r));
    return true;
  }
  // EIO: the program closed its side of the terminal.
  return r < 0 && (errno == EAGAIN || errno == EINTR);
}

std::string PtySession::text() const { return strip_ansi(output_); }

bool PtySession::wait_for(std::string_view wanted, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The whole stripped text is searched on each round, pumping at most 100 ms at a time so the
  // deadline is checked often; once the terminal closes, one last search decides.
  while (text().find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!pump(std::min(left, std::chrono::milliseconds(100)))) return text().find(wanted) != std::string::npos;
  }
  return true;
}

bool PtySession::expect(std::string_view wanted, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const std::string seen = text();
    // Example: with text "ab ab", a first `expect("ab")` moves the offset to 2, and a second one
    // finds the match at 3 and moves it to 5.
    const std::size_t found = seen.find(wanted, expected_until_);
    if (found != std::string::npos) {
      expected_until_ = found + wanted.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // After `wait_exit` has run, no more output can arrive, so a missing match fails at once.
    if (left.count() <= 0 || exited_) return false;
    if (!pump(std::min(left, std::chrono::milliseconds(100)))) {
      const std::string last = text();
      const std::size_t at = last.find(wanted, expected_until_);
      if (at == std::string::npos) return false;
      expected_until_ = at + wanted.size();
      return true;
    }
  }
}

std::string PtySession::text_since_expect() const {
  const std::string seen = text();
  return expected_until_ < seen.size() ? seen.substr(expected_until_) : std::string();
}

int PtySession::wait_exit(std::chrono::milliseconds timeout) {
  if (exited_) return exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pump(std::chrono::milliseconds(20));
    int wstatus = 0;
    const pid_t done = ::waitpid(pid_, &wstatus, WNOHANG);
    if (done == pid_) {
      // Collects the output the program wrote before it ended, stopping as soon as nothing more is
      // ready to read.
      while (pump(std::chrono::milliseconds(20)) && !output_.empty()) {
        pollfd fd{master_fd_, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) break;
      }
      exited_ = true;
      // Example: a program killed by SIGKILL (signal 9) gives 128 + 9 = 137.
      exit_status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      return exit_status_;
    }
    // On time-out the program is killed and `exited_` set while `exit_status_` keeps -1, so later
    // calls also return -1.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
      return -1;
    }
  }
}

}  // namespace zorv::test
