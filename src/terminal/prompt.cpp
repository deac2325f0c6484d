#include "terminal/prompt.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "terminal/key_input.h"
#include "terminal/printable.h"
#include "terminal/raw_mode.h"
#include "util/utf8.h"

namespace zorv::terminal {

namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kClearBelow = "\r\x1b[J";

struct ScreenSize {
  std::size_t rows = 24;
  std::size_t cols = 80;
};

ScreenSize screen_size() {
  ScreenSize size;
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0) {
    if (ws.ws_row > 0) size.rows = ws.ws_row;
    if (ws.ws_col > 0) size.cols = ws.ws_col;
  }
  return size;
}

void emit(std::string_view frame) {
  std::fwrite(frame.data(), 1, frame.size(), stderr);
  std::fflush(stderr);
}

std::string cursor_up(std::size_t lines) { return lines == 0 ? std::string() : fmt::format("\x1b[{}A", lines); }

// Cells a character takes on the terminal: a rough table that is right for Latin, CJK and
// most emoji, which is what the redraw arithmetic needs.
std::size_t char_width(char32_t cp) {
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
      (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0x200B && cp <= 0x200F) ||
      (cp >= 0xFE00 && cp <= 0xFE0F)) {
    return 0;
  }
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
      (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

std::size_t text_width(std::string_view s) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < s.size();) width += char_width(utf8::decode_next(s, pos));
  return width;
}

// `s` cut to at most `max_width` cells, ending in "…" when something was cut, so that a list
// line never wraps and the redraw can count lines.
std::string fit_width(std::string_view s, std::size_t max_width) {
  if (text_width(s) <= max_width) return std::string(s);
  std::string out;
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const std::size_t w = char_width(utf8::decode_next(s, pos));
    if (width + w + 1 > max_width) break;
    width += w;
    out.append(s.substr(start, pos - start));
  }
  return out + "\u2026";
}

void drop_last_char(std::string& text) {
  if (text.empty()) return;
  std::size_t cut = text.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.erase(cut);
}

std::string label_prefix(std::string_view label) {
  return label.empty() ? std::string() : printable(label, false) + ": ";
}

// A prompt's hold on the terminal while it lives: standard output flushed first (so that what
// was printed comes before the prompt), raw mode, and the keys typed.
class PromptSession {
 public:
  Status begin() {
    std::fflush(stdout);
    return raw_.enter();
  }

  // The next key; Ctrl+C ends the process as an interrupt. When the terminal cannot be read,
  // `on_failure` is drawn to leave the screen tidy and the prompt fails.
  Result<Key> next_key(std::string_view on_failure = "\n") {
    auto key = keys_.next();
    if (!key) {
      emit(on_failure);
      return key;
    }
    if (key->kind == KeyKind::Interrupt) exit_interrupted();
    return key;
  }

 private:
  RawMode raw_;
  KeyReader keys_{STDIN_FILENO};
};

// A choice list on the screen: the cursor, the window of items that fits, and its drawing.
class ChoiceList {
 public:
  ChoiceList(std::span<const std::string> items, std::size_t initial)
      : items_(items), cursor_(initial < items.size() ? initial : 0) {}

  void draw() {
    const ScreenSize size = screen_size();
    const std::size_t count = items_.size();
    // Keep the title line and the cursor line on screen; a taller list scrolls.
    const std::size_t visible = std::min(count, std::max<std::size_t>(1, size.rows > 2 ? size.rows - 2 : 1));
    if (cursor_ < first_visible_) first_visible_ = cursor_;
    if (cursor_ >= first_visible_ + visible) first_visible_ = cursor_ + 1 - visible;
    if (first_visible_ + visible > count) first_visible_ = count - visible;
    std::string frame = erase();
    for (std::size_t i = first_visible_; i < first_visible_ + visible; ++i) {
      frame += (i == cursor_ ? "> " : "  ") + fitted(i, size.cols) + '\n';
    }
    lines_drawn_ = visible;
    emit(frame);
  }

  // Applies `key`; true once the list is left, with `chosen()` set when an item was chosen.
  bool apply(const Key& key) {
    const std::size_t count = items_.size();
    const bool up = key.kind == KeyKind::Up || (key.kind == KeyKind::Char && key.text == "k");
    const bool down = key.kind == KeyKind::Down || (key.kind == KeyKind::Char && key.text == "j");
    if (up) cursor_ = (cursor_ + count - 1) % count;
    if (down) cursor_ = (cursor_ + 1) % count;
    if (key.kind == KeyKind::Home) cursor_ = 0;
    if (key.kind == KeyKind::End) cursor_ = count - 1;
    if (key.kind == KeyKind::Enter) chosen_ = cursor_;
    return key.kind == KeyKind::Enter || key.kind == KeyKind::Escape || (key.kind == KeyKind::Char && key.text == "q");
  }

  // The frame that removes the list from the screen.
  std::string erase() const { return cursor_up(lines_drawn_) + std::string(kClearBelow); }

  // Collapses the list to the chosen line, so the screen keeps a record of the answer.
  void collapse() const {
    std::string frame = erase();
    if (chosen_) frame += "> " + fitted(*chosen_, screen_size().cols) + "\n";
    emit(frame + std::string(kShowCursor));
  }

  std::optional<std::size_t> chosen() const { return chosen_; }

 private:
  std::string fitted(std::size_t index, std::size_t cols) const {
    return fit_width(printable(items_[index], false), cols > 3 ? cols - 3 : 1);
  }

  std::span<const std::string> items_;
  std::size_t cursor_;
  std::size_t first_visible_ = 0;
  std::size_t lines_drawn_ = 0;
  std::optional<std::size_t> chosen_;
};

}  // namespace

Result<std::optional<std::size_t>> select_item(std::string_view title, std::span<const std::string> items,
                                               std::size_t initial) {
  if (items.empty()) return std::unexpected(terminal_error("the choice list has no items"));
  PromptSession session;
  if (auto began = session.begin(); !began) return std::unexpected(began.error());

  std::string header(kHideCursor);
  if (!title.empty()) header += printable(title, true) + "\n";
  emit(header);
  ChoiceList list(items, initial);
  list.draw();
  while (true) {
    auto key = session.next_key(list.erase() + std::string(kShowCursor));
    if (!key) return std::unexpected(key.error());
    if (list.apply(*key)) break;
    list.draw();
  }
  list.collapse();
  return list.chosen();
}

Result<bool> confirm(std::string_view question, bool default_answer) {
  PromptSession session;
  if (auto began = session.begin(); !began) return std::unexpected(began.error());

  emit(printable(question, true) + (default_answer ? " [Y/n] " : " [y/N] "));
  while (true) {
    auto key = session.next_key();
    if (!key) return std::unexpected(key.error());
    std::optional<bool> answer;
    if (key->kind == KeyKind::Enter) answer = default_answer;
    if (key->kind == KeyKind::Char && (key->text == "y" || key->text == "Y")) answer = true;
    if (key->kind == KeyKind::Char && (key->text == "n" || key->text == "N")) answer = false;
    if (answer) {
      emit(*answer ? "yes\n" : "no\n");
      return *answer;
    }
  }
}

namespace {

// Whether Enter on an empty line answers the prompt or is ignored.
enum class EmptyAnswer { Accepted, Refused };

Result<std::string> read_text_line(std::string_view label, std::string_view initial_text, EmptyAnswer empty) {
  PromptSession session;
  if (auto began = session.begin(); !began) return std::unexpected(began.error());

  const std::string prefix = label_prefix(label);
  std::string text(initial_text);
  std::size_t rows_above_cursor = 0;
  bool on_fresh_line = false;

  // The whole input is redrawn after each key: it may wrap over several rows, and the row
  // count is what lets the next redraw start at its first row.
  const auto draw = [&] {
    const std::size_t cols = screen_size().cols;
    const std::string shown = prefix + printable(text, false);
    std::string frame = cursor_up(rows_above_cursor);
    frame += kClearBelow;
    frame += shown;
    const std::size_t width = text_width(shown);
    // A line that fills the last column leaves the cursor waiting to wrap; move it explicitly.
    on_fresh_line = width > 0 && width % cols == 0;
    if (on_fresh_line) frame += "\r\n";
    rows_above_cursor = width / cols;
    emit(frame);
  };

  draw();
  while (true) {
    auto key = session.next_key();
    if (!key) return std::unexpected(key.error());
    switch (key->kind) {
      case KeyKind::Enter:
        if (text.empty() && empty == EmptyAnswer::Refused) continue;
        if (!on_fresh_line) emit("\n");
        return text;
      case KeyKind::Char: text += key->text; break;
      case KeyKind::Backspace: drop_last_char(text); break;
      default: continue;
    }
    draw();
  }
}

}  // namespace

Result<std::string> input_text(std::string_view label, std::string_view initial_text) {
  return read_text_line(label, initial_text, EmptyAnswer::Accepted);
}

Result<std::string> input_required_text(std::string_view label) {
  return read_text_line(label, {}, EmptyAnswer::Refused);
}

Result<std::string> input_secret(std::string_view label) {
  PromptSession session;
  if (auto began = session.begin(); !began) return std::unexpected(began.error());

  emit(label_prefix(label));
  std::string secret;
  while (true) {
    auto key = session.next_key();
    if (!key) return std::unexpected(key.error());
    switch (key->kind) {
      case KeyKind::Enter: emit("\n"); return secret;
      case KeyKind::Char: secret += key->text; break;
      case KeyKind::Backspace: drop_last_char(secret); break;
      default: break;
    }
  }
}

}  // namespace zorv::terminal
