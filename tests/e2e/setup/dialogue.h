#pragma once

// Drives `zorv start` and `zorv config` on a pseudo-terminal, one prompt at a time.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {

// Provider positions in the "Select provider" list.
inline constexpr int kOpenAi = 1;
inline constexpr int kAnthropic = 2;
inline constexpr int kOllama = 6;
inline constexpr int kMiniMax = 8;

inline std::string down(int times) {
  std::string keys;
  for (int i = 0; i < times; ++i) keys += keys::kDown;
  return keys;
}

// `times` Backspaces, to clear the text a prompt offers.
inline std::string erase(std::size_t times) { return std::string(times, '\x7f'); }

inline std::string line(std::string_view text) { return std::string(text) + std::string(keys::kEnter); }

// A zorv session that is followed step by step: each `see` waits for a text after the previous
// one. After the first miss the rest of the steps are skipped, so one failure does not cost a
// time-out per step.
class Dialogue {
 public:
  Dialogue(const ZorvHome& home, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& extra_env = {})
      : session_(zorv_binary(), args, with(home.environment(), extra_env), home.home().string()) {}

  // Waits for `text` to appear next on the screen.
  Dialogue& see(std::string_view text) {
    if (lost_) return *this;
    if (!session_.expect(text)) {
      lost_ = true;
      ADD_FAILURE() << "never saw \"" << text << "\"; the screen after the last match:\n"
                    << session_.text_since_expect();
    }
    return *this;
  }
  // Waits for `prompt` and then types `keys`.
  Dialogue& answer(std::string_view prompt, std::string_view keys) {
    see(prompt);
    if (!lost_) session_.send(keys);
    return *this;
  }
  // Waits for the program to end and returns its exit status.
  int finish() { return session_.wait_exit(lost_ ? std::chrono::milliseconds(500) : std::chrono::seconds(10)); }
  // Everything on the screen, escape sequences removed.
  std::string screen() const { return session_.text(); }
  // Everything written to the terminal, as written.
  const std::string& raw() const { return session_.raw_output(); }

 private:
  static std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                                 const std::map<std::string, std::string>& extra) {
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
  }

  PtySession session_;
  bool lost_ = false;
};

// The permission bits of `path`.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace zorv::test
