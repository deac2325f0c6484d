/*
 * Checks the UTF-8 stepping helpers and that LineEditor::apply leaves keys that do not edit to its
 * caller. The boundary table gives, for each case, a byte offset and the offsets one whole
 * character forward and back.
 */
#include "terminal/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv::terminal {
namespace {

TEST(CharBoundaries, StepOverWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t from;
    std::size_t next;
    std::size_t previous;
  };
  // A combining mark belongs to the character before it: in the combining case, stepping forward
  // from 0 skips all 3 bytes, and stepping back from 3 returns to 0.
  const std::vector<Case> cases = {
      {"ascii", "abc", 1, 2, 0},
      {"two-byte character", "a\xc3\xa9z", 1, 3, 0},
      {"before a two-byte character", "a\xc3\xa9z", 3, 4, 1},
      {"wide character", "\xe6\x97\xa5\xe6\x9c\xac", 3, 6, 0},
      {"letter with a combining mark", "e\xcc\x81x", 0, 3, 0},
      {"after a combining mark", "e\xcc\x81x", 3, 4, 0},
      {"invalid byte counts as one", "a\xffz", 1, 2, 0},
      {"at the end", "ab", 2, 2, 1},
      {"at the start", "ab", 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_char_boundary(c.text, c.from), c.next);
    EXPECT_EQ(previous_char_boundary(c.text, c.from), c.previous);
  }
}

TEST(LineEditor, KeysThatDoNotEditAreLeftToThePrompt) {
  LineEditor editor("abc");
  for (const KeyKind kind : {KeyKind::Enter, KeyKind::Escape, KeyKind::Up, KeyKind::Down, KeyKind::Other}) {
    EXPECT_FALSE(editor.apply(Key{kind, {}}));
  }
  EXPECT_EQ(editor.text(), "abc");
  // A freshly built editor holds its cursor at the end of the text, byte 3 here, and refused keys
  // leave it there.
  EXPECT_EQ(editor.cursor(), 3u);
}

} // namespace
} // namespace zorv::terminal
