#include "terminal/key_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/raw_mode.h"
#include "util/utf8.h"

namespace zorv::terminal {

namespace {

// How long the rest of an escape sequence may take to arrive before a lone escape byte counts
// as the Escape key. Terminals send a sequence in one write, so this only delays Escape itself.
constexpr int kEscapeWaitMs = 50;

KeyKind final_byte_kind(char final_byte, std::string_view params) {
  switch (final_byte) {
    case 'A': return KeyKind::Up;
    case 'B': return KeyKind::Down;
    case 'C': return KeyKind::Right;
    case 'D': return KeyKind::Left;
    case 'H': return KeyKind::Home;
    case 'F': return KeyKind::End;
    case '~':
      if (params == "1" || params == "7") return KeyKind::Home;
      if (params == "4" || params == "8") return KeyKind::End;
      if (params == "3") return KeyKind::Delete;
      return KeyKind::Other;
    default: return KeyKind::Other;
  }
}

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// A key that starts with the escape byte: Escape itself or a cursor-key sequence.
std::size_t decode_escape(std::string_view bytes, bool input_idle, Key& key) {
  if (bytes.size() == 1) {
    if (!input_idle) return 0;
    key.kind = KeyKind::Escape;
    return 1;
  }
  if (bytes[1] == '[') {
    // Control sequence: parameter bytes, then one final byte in 0x40..0x7E.
    for (std::size_t i = 2; i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c >= 0x40 && c <= 0x7E) {
        // Modified arrows ("1;5A") mean the same as plain ones here.
        key.kind = final_byte_kind(static_cast<char>(c), bytes.substr(2, i - 2));
        return i + 1;
      }
      if (c < 0x20 || c > 0x3F) {  // not a parameter byte: a broken sequence
        key.kind = KeyKind::Other;
        return i;
      }
    }
    if (!input_idle) return 0;
    key.kind = KeyKind::Other;
    return bytes.size();
  }
  if (bytes[1] == 'O') {
    if (bytes.size() < 3) {
      if (!input_idle) return 0;
      key.kind = KeyKind::Other;
      return bytes.size();
    }
    key.kind = final_byte_kind(bytes[2], {});
    return 3;
  }
  // Escape followed by an ordinary key (Alt+key or a quick second key): Escape first.
  key.kind = KeyKind::Escape;
  return 1;
}

// A key that starts with a byte of 0x80 or above: one UTF-8 character, or Other.
std::size_t decode_utf8(std::string_view bytes, bool input_idle, Key& key) {
  const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(bytes[0]));
  if (bytes.size() < length && !input_idle) return 0;  // the rest may still arrive
  key.kind = KeyKind::Other;
  if (length == 0 || bytes.size() < length) return 1;
  const std::string_view sequence = bytes.substr(0, length);
  if (!utf8::is_valid(sequence)) return 1;
  std::size_t pos = 0;
  const char32_t cp = utf8::decode_next(sequence, pos);
  if (cp >= 0x80 && cp < 0xA0) return length;  // C1 controls are not text
  key.kind = KeyKind::Char;
  key.text.assign(sequence);
  return length;
}

}  // namespace

std::size_t decode_key(std::string_view bytes, bool input_idle, Key& key) {
  key = Key{};
  if (bytes.empty()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  switch (lead) {
    case 0x03: key.kind = KeyKind::Interrupt; return 1;
    case 0x01: key.kind = KeyKind::Home; return 1;
    case 0x05: key.kind = KeyKind::End; return 1;
    case 0x0B: key.kind = KeyKind::KillToEnd; return 1;
    case 0x15: key.kind = KeyKind::KillToStart; return 1;
    case 0x17: key.kind = KeyKind::KillWordBefore; return 1;
    case '\r': case '\n': key.kind = KeyKind::Enter; return 1;
    case 0x7F: case 0x08: key.kind = KeyKind::Backspace; return 1;
    case 0x1B: return decode_escape(bytes, input_idle, key);
    default: break;
  }
  if (lead >= 0x80) return decode_utf8(bytes, input_idle, key);
  if (lead < 0x20) {
    key.kind = KeyKind::Other;
    return 1;
  }
  key.kind = KeyKind::Char;
  key.text.assign(1, static_cast<char>(lead));
  return 1;
}

Result<KeyReader::Filled> KeyReader::fill(int timeout_ms) {
  pollfd fd{fd_, POLLIN, 0};
  int ready = 0;
  do {
    // The size flag is looked at before each wait; a resize signal arriving in between ends
    // the wait with EINTR, so none is noticed late.
    if (take_resize()) return Filled::Resized;
    ready = ::poll(&fd, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return std::unexpected(terminal_error(os_error_text(errno)));
  if (ready == 0) return Filled::TimedOut;
  // One byte at a time: a key is complete exactly when it decodes, so nothing typed ahead for
  // the next prompt (or for a later reader of standard input) is taken from the terminal.
  char byte = 0;
  ssize_t count = 0;
  do {
    count = ::read(fd_, &byte, 1);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return std::unexpected(terminal_error(os_error_text(errno)));
  if (count == 0) return std::unexpected(terminal_error("the terminal closed its input"));
  pending_ += byte;
  return Filled::Byte;
}

Result<Key> KeyReader::next() {
  while (true) {
    if (pending_.empty()) {
      if (resize_owed_) {
        resize_owed_ = false;
        return Key{KeyKind::Resize, {}};
      }
      auto filled = fill(-1);
      if (!filled) return std::unexpected(filled.error());
      if (*filled == Filled::Resized) return Key{KeyKind::Resize, {}};
      continue;
    }
    Key key;
    std::size_t used = decode_key(pending_, false, key);
    if (used == 0) {
      auto filled = fill(kEscapeWaitMs);
      if (!filled) return std::unexpected(filled.error());
      // A resize in the middle of a sequence is reported once the key is complete.
      if (*filled == Filled::Resized) resize_owed_ = true;
      if (*filled != Filled::TimedOut) continue;
      used = decode_key(pending_, true, key);
    }
    // A broken sequence may leave bytes that start the next key.
    pending_.erase(0, used);
    return key;
  }
}

}  // namespace zorv::terminal
