#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "terminal/key_input.h"

namespace zorv::terminal {

// Where the character that starts at byte `pos` of `text` ends: one code point and the
// zero-width ones (combining marks) that follow it, so that the cursor never stops inside
// what the terminal draws as one character.
std::size_t next_char_boundary(std::string_view text, std::size_t pos);

// Where the character that ends at byte `pos` of `text` starts.
std::size_t previous_char_boundary(std::string_view text, std::size_t pos);

// One line of text being edited with the keys terminals send: moving over characters, to the
// start and the end, deleting around the cursor, killing to the start, to the end and the
// word before the cursor, inserting at the cursor.
class LineEditor {
public:
  // Starts with `text` and the cursor at its end.
  explicit LineEditor(std::string_view text = {}) : text_(text), cursor_(text_.size()) {}

  // Applies `key`; false when the key does not edit a line (Enter, Escape, Up, ...).
  bool apply(const Key& key);

  const std::string& text() const { return text_; }
  // The cursor as a byte offset into `text()`, always on a character boundary.
  std::size_t cursor() const { return cursor_; }

private:
  std::string text_;
  std::size_t cursor_;
};

} // namespace zorv::terminal
