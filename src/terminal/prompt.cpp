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

}  // namespace

Result<std::optional<std::size_t>> select_item(std::string_view title, std::span<const std::string> items,
                                               std::size_t initial) {
  if (items.empty()) return std::unexpected(terminal_error("the choice list has no items"));
  std::fflush(stdout);
  RawMode raw;
  if (auto entered = raw.enter(); !entered) return std::unexpected(entered.error());
  KeyReader keys(STDIN_FILENO);

  const std::size_t count = items.size();
  std::size_t cursor = initial < count ? initial : 0;
  std::size_t first_visible = 0;
  std::size_t lines_drawn = 0;

  std::string header(kHideCursor);
  if (!title.empty()) header += printable(title, true) + "\n";
  emit(header);

  const auto draw = [&] {
    const ScreenSize size = screen_size();
    // Keep the title line and the cursor line on screen; a taller list scrolls.
    const std::size_t visible = std::min(count, std::max<std::size_t>(1, size.rows > 2 ? size.rows - 2 : 1));
    if (cursor < first_visible) first_visible = cursor;
    if (cursor >= first_visible + visible) first_visible = cursor + 1 - visible;
    if (first_visible + visible > count) first_visible = count - visible;
    const std::size_t item_width = size.cols > 3 ? size.cols - 3 : 1;

    std::string frame = cursor_up(lines_drawn);
    frame += kClearBelow;
    for (std::size_t i = first_visible; i < first_visible + visible; ++i) {
      frame += i == cursor ? "> " : "  ";
      frame += fit_width(printable(items[i], false), item_width);
      frame += '\n';
    }
    lines_drawn = visible;
    emit(frame);
  };

  std::optional<std::size_t> chosen;
  draw();
  for (bool done = false; !done;) {
    auto key = keys.next();
    if (!key) {
      emit(cursor_up(lines_drawn) + std::string(kClearBelow) + std::string(kShowCursor));
      return std::unexpected(key.error());
    }
    switch (key->kind) {
      case KeyKind::Interrupt: exit_interrupted();
      case KeyKind::Up: cursor = (cursor + count - 1) % count; break;
      case KeyKind::Down: cursor = (cursor + 1) % count; break;
      case KeyKind::Home: cursor = 0; break;
      case KeyKind::End: cursor = count - 1; break;
      case KeyKind::Enter: chosen = cursor; done = true; break;
      case KeyKind::Escape: done = true; break;
      case KeyKind::Char:
        if (key->text == "k") cursor = (cursor + count - 1) % count;
        else if (key->text == "j") cursor = (cursor + 1) % count;
        else if (key->text == "q") done = true;
        break;
      default: break;
    }
    if (!done) draw();
  }

  // The list collapses to the chosen line, so the screen keeps a record of the answer.
  std::string frame = cursor_up(lines_drawn);
  frame += kClearBelow;
  if (chosen) {
    const std::size_t cols = screen_size().cols;
    frame += "> " + fit_width(printable(items[*chosen], false), cols > 3 ? cols - 3 : 1) + "\n";
  }
  frame += kShowCursor;
  emit(frame);
  return chosen;
}

Result<bool> confirm(std::string_view question, bool default_answer) {
  std::fflush(stdout);
  RawMode raw;
  if (auto entered = raw.enter(); !entered) return std::unexpected(entered.error());
  KeyReader keys(STDIN_FILENO);

  emit(printable(question, true) + (default_answer ? " [Y/n] " : " [y/N] "));
  while (true) {
    auto key = keys.next();
    if (!key) {
      emit("\n");
      return std::unexpected(key.error());
    }
    std::optional<bool> answer;
    if (key->kind == KeyKind::Interrupt) exit_interrupted();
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
  std::fflush(stdout);
  RawMode raw;
  if (auto entered = raw.enter(); !entered) return std::unexpected(entered.error());
  KeyReader keys(STDIN_FILENO);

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
    auto key = keys.next();
    if (!key) {
      emit("\n");
      return std::unexpected(key.error());
    }
    switch (key->kind) {
      case KeyKind::Interrupt: exit_interrupted();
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
  std::fflush(stdout);
  RawMode raw;
  if (auto entered = raw.enter(); !entered) return std::unexpected(entered.error());
  KeyReader keys(STDIN_FILENO);

  emit(label_prefix(label));
  std::string secret;
  while (true) {
    auto key = keys.next();
    if (!key) {
      emit("\n");
      return std::unexpected(key.error());
    }
    switch (key->kind) {
      case KeyKind::Interrupt: exit_interrupted();
      case KeyKind::Enter: emit("\n"); return secret;
      case KeyKind::Char: secret += key->text; break;
      case KeyKind::Backspace: drop_last_char(secret); break;
      default: break;
    }
  }
}

}  // namespace zorv::terminal
