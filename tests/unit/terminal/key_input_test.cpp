/*
 * Checks decode_key, which reads one key from the front of a byte buffer into a Key and returns
 * how many bytes it used, leaving the rest for the next call. It returns 0 while a sequence may
 * still be incomplete. With idle set, a lone escape becomes Escape and a cut-short character
 * becomes Other using one byte.
 */
#include "terminal/key_input.h"

#include <gtest/gtest.h>

namespace zorv::terminal {
namespace {

TEST(DecodeKey, KeysAndTheirLength) {
  struct Case {
    std::string bytes;
    // Passed as decode_key's idle argument; only the lone escape and the cut-short character set
    // it.
    bool idle;
    KeyKind kind;
    // Bytes the key should consume; trailing bytes such as rest or x are left unread.
    std::size_t used;
    // Only character keys carry text, the bytes of that one UTF-8 character.
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a", false, KeyKind::Char, 1, "a"},
      {"\xc3\xa9rest", false, KeyKind::Char, 2, "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", false, KeyKind::Char, 4, "\xf0\x9f\x98\x80"},
      {"\r", false, KeyKind::Enter, 1, ""},
      {"\n", false, KeyKind::Enter, 1, ""},
      {"\x7f", false, KeyKind::Backspace, 1, ""},
      {"\x08", false, KeyKind::Backspace, 1, ""},
      {"\x03", false, KeyKind::Interrupt, 1, ""},
      {"\x1b[A", false, KeyKind::Up, 3, ""},
      {"\x1b[Bx", false, KeyKind::Down, 3, ""},
      {"\x1bOA", false, KeyKind::Up, 3, ""},       // application cursor mode
      {"\x1b[1;5B", false, KeyKind::Down, 6, ""},  // Ctrl+Down
      {"\x1b[3~", false, KeyKind::Delete, 4, ""},
      {"\x1b[H", false, KeyKind::Home, 3, ""},
      {"\x1b[4~", false, KeyKind::End, 4, ""},
      {"\x1b[200~", false, KeyKind::Other, 6, ""},
      {"\x1bx", false, KeyKind::Escape, 1, ""},
      {"\x1b", true, KeyKind::Escape, 1, ""},
      {"\x01", false, KeyKind::Home, 1, ""},            // Ctrl+A
      {"\x05", false, KeyKind::End, 1, ""},             // Ctrl+E
      {"\x15", false, KeyKind::KillToStart, 1, ""},     // Ctrl+U
      {"\x0b", false, KeyKind::KillToEnd, 1, ""},       // Ctrl+K
      {"\x17", false, KeyKind::KillWordBefore, 1, ""},  // Ctrl+W
      {"\x1bOH", false, KeyKind::Home, 3, ""},
      {"\x1bOF", false, KeyKind::End, 3, ""},
      {"\x1b[7~", false, KeyKind::Home, 4, ""},
      {"\x1b[8~", false, KeyKind::End, 4, ""},
      {"\x02", false, KeyKind::Other, 1, ""},
      {"\xc2\x85", false, KeyKind::Other, 2, ""},  // a C1 control is not text
      {"\xff", false, KeyKind::Other, 1, ""},
      {"\xe6\x97", true, KeyKind::Other, 1, ""},  // a character cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Key key;
    EXPECT_EQ(decode_key(c.bytes, c.idle, key), c.used);
    EXPECT_EQ(key.kind, c.kind);
    EXPECT_EQ(key.text, c.text);
  }
}

// Without idle, each of these prefixes returns 0 and waits for more bytes, an unfinished
// multi-byte character included.
TEST(DecodeKey, WaitsForTheRestOfASequence) {
  for (const std::string bytes : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\xe6\x97"}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    Key key;
    EXPECT_EQ(decode_key(bytes, false, key), 0u);
  }
}

}  // namespace
}  // namespace zorv::terminal
