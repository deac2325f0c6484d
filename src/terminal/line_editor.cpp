/*
 * Edits one line of UTF-8 text, held as bytes with a byte cursor. The boundary helpers step over
 * whole drawn characters, meaning a code point plus any zero-width ones after it. apply maps each
 * editing key onto insertions, erasures and cursor moves through those helpers.
 */
#include "terminal/line_editor.h"

#include "terminal/text_width.h"
#include "util/utf8.h"

namespace zorv::terminal {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::size_t next_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  // The first code point is always taken, even a zero-width one, so the cursor always advances
  // from inside the text.
  utf8::decode_next(text, pos);
  while (pos < text.size()) {
    std::size_t after = pos;
    // after advances only tentatively, and pos moves past zero-width code points only: "e"
    // followed by a combining accent is one step.
    if (char_width(utf8::decode_next(text, after)) != 0) break;
    pos = after;
  }
  return pos;
}

std::size_t previous_char_boundary(std::string_view text, std::size_t pos) {
  // Walk forward from the start: UTF-8 has no reliable backward step over invalid bytes, and a
  // prompt line is short.
  std::size_t start = 0;
  // start ends as the last boundary before pos. At pos 0 it stays 0, so Left and Backspace do
  // nothing at the start.
  for (std::size_t at = 0; at < pos && at < text.size();) {
    start = at;
    at = next_char_boundary(text, at);
  }
  return start;
}

bool LineEditor::apply(const Key& key) {
  switch (key.kind) {
  case KeyKind::Char:
    text_.insert(cursor_, key.text);
    // The cursor stays on a boundary because decode_key gives whole characters as key text.
    cursor_ += key.text.size();
    return true;
  case KeyKind::Left:
    cursor_ = previous_char_boundary(text_, cursor_);
    return true;
  case KeyKind::Right:
    cursor_ = next_char_boundary(text_, cursor_);
    return true;
  case KeyKind::Home:
    cursor_ = 0;
    return true;
  case KeyKind::End:
    cursor_ = text_.size();
    return true;
  case KeyKind::Backspace: {
    const std::size_t start = previous_char_boundary(text_, cursor_);
    text_.erase(start, cursor_ - start);
    cursor_ = start;
    return true;
  }
  case KeyKind::Delete:
    text_.erase(cursor_, next_char_boundary(text_, cursor_) - cursor_);
    return true;
  case KeyKind::KillToStart:
    text_.erase(0, cursor_);
    cursor_ = 0;
    return true;
  case KeyKind::KillToEnd:
    text_.erase(cursor_);
    return true;
  case KeyKind::KillWordBefore: {
    // Blanks before the cursor, then the word before them, as shells do.
    std::size_t start = cursor_;
    // Only ASCII blanks are tested, so stepping back byte by byte never stops inside a multi-byte
    // character. For "ab cd  " with the cursor at the end, the blanks go first and then "cd",
    // leaving "ab ".
    while (start > 0 && is_blank(text_[start - 1]))
      --start;
    while (start > 0 && !is_blank(text_[start - 1]))
      --start;
    text_.erase(start, cursor_ - start);
    cursor_ = start;
    return true;
  }
  default:
    // Enter, Escape, Up, Down, Interrupt, Resize and Other leave the line and cursor unchanged.
    return false;
  }
}

} // namespace zorv::terminal
