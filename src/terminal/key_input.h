#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zorv::terminal {

// What one key press (or one pasted character) means to a prompt.
enum class KeyKind {
  Char,
  Enter,
  Backspace,
  Escape,
  Up,
  Down,
  Left,
  Right,
  Home,            // also Ctrl+A
  End,             // also Ctrl+E
  Delete,
  KillToStart,     // Ctrl+U
  KillToEnd,       // Ctrl+K
  KillWordBefore,  // Ctrl+W
  Interrupt,
  Resize,  // not a key: the terminal changed its size while a prompt waited
  Other
};

struct Key {
  KeyKind kind = KeyKind::Other;
  std::string text;  // the UTF-8 character for KeyKind::Char, else empty
};

// Decodes the key at the start of `bytes`. Returns the number of bytes it takes, or 0 when
// `bytes` ends inside an escape sequence or a UTF-8 character and more input is needed.
// A lone escape byte is an escape sequence waiting for more input; `input_idle` says that no
// more is coming soon, so it is the Escape key.
std::size_t decode_key(std::string_view bytes, bool input_idle, Key& key);

// Reads keys from a terminal in raw mode.
class KeyReader {
 public:
  explicit KeyReader(int fd) : fd_(fd) {}

  // Waits for the next key; fails with "terminal error" when the terminal cannot be read.
  // Returns a KeyKind::Resize key when the terminal changed its size meanwhile (SIGWINCH).
  Result<Key> next();

 private:
  enum class Filled { Byte, TimedOut, Resized };

  // Appends what the terminal has; waits at most `timeout_ms` (-1: no limit).
  Result<Filled> fill(int timeout_ms);

  int fd_;
  std::string pending_;
  bool resize_owed_ = false;
};

}  // namespace zorv::terminal
