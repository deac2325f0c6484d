#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::test {

namespace keys {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kEscape = "\x1b";
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kEnd = "\x1b[F";
inline constexpr std::string_view kDelete = "\x1b[3~";
inline constexpr std::string_view kCtrlA = "\x01";
inline constexpr std::string_view kCtrlE = "\x05";
inline constexpr std::string_view kCtrlK = "\x0b";
inline constexpr std::string_view kCtrlU = "\x15";
inline constexpr std::string_view kCtrlW = "\x17";
}  // namespace keys

// A program running on a real pseudo-terminal: its standard input, output and error are the
// terminal, so it behaves as it does for a user at a console.
class PtySession {
 public:
  PtySession(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& cwd);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types `keys` as a user would.
  void send(std::string_view keys);
  // Changes the terminal's size, as a user resizing the window does (the program gets SIGWINCH).
  void resize(unsigned short rows, unsigned short cols);
  // Waits until `text` appears in the output (escape sequences removed); false on time-out.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until `text` appears after the end of the previous `expect` match and moves that
  // point past it, so that a dialogue can be followed step by step even when the same text
  // shows up more than once; false on time-out.
  bool expect(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads what the program has written, waiting up to `timeout` for it.
  void drain(std::chrono::milliseconds timeout) { pump(timeout); }
  // The output (escape sequences removed) after the previous `expect` match.
  std::string text_since_expect() const;
  // Everything written to the terminal so far, as written.
  const std::string& raw_output() const { return output_; }
  // Everything written so far with escape sequences and carriage returns removed.
  std::string text() const;
  // Waits for the program to end and returns its exit status (128 + signal when killed),
  // or -1 on time-out (the program is then killed).
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The program's process id.
  pid_t pid() const { return pid_; }
  // The terminal's settings before the program started.
  const termios& initial_settings() const { return initial_settings_; }
  // The terminal's settings now.
  termios current_settings() const;

 private:
  // Reads what is available within `timeout`; false when the terminal is closed.
  bool pump(std::chrono::milliseconds timeout);

  int master_fd_ = -1;
  std::string slave_name_;
  termios initial_settings_{};
  pid_t pid_ = -1;
  int exit_status_ = -1;
  bool exited_ = false;
  std::string output_;
  std::size_t expected_until_ = 0;
};

// Whether two sets of terminal settings are the same: modes, control characters and speeds.
bool same_settings(const termios& a, const termios& b);

// `text` with ANSI escape sequences and carriage returns removed.
std::string strip_ansi(std::string_view text);

}  // namespace zorv::test
