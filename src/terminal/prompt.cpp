#include "terminal/prompt.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "terminal/key_input.h"
#include "terminal/line_editor.h"
#include "terminal/printable.h"
#include "terminal/raw_mode.h"
#include "terminal/text_width.h"
#include "util/write_all.h"

namespace zorv::terminal {

namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kClearBelow = "\r\x1b[J";

struct ScreenSize {
  std::size_t rows = 24;
  std::size_t cols = 80;
};

std::string cursor_up(std::size_t lines) { return lines == 0 ? std::string() : fmt::format("\x1b[{}A", lines); }

std::string label_prefix(std::string_view label) {
  return label.empty() ? std::string() : printable(label, false) + ": ";
}

// Rows that `text` (lines ended by "\n") takes on a screen `cols` wide.
std::size_t rows_of(std::string_view text, std::size_t cols) {
  std::size_t rows = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    rows += std::max<std::size_t>(1, (text_width(line) + cols - 1) / cols);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return rows;
}

// A prompt's hold on the terminal while it lives: standard output flushed first (so that what
// was printed comes before the prompt), raw mode, the keys typed and the screen drawn on.
class PromptSession {
 public:
  Status begin() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (auto entered = raw_.enter(); !entered) return entered;
    keys_.emplace(raw_.terminal().input_fd);
    return {};
  }

  // The next key; Ctrl+C ends the process as an interrupt. When the terminal cannot be read,
  // `on_failure` is drawn to leave the screen tidy and the prompt fails.
  Result<Key> next_key(std::string_view on_failure = "\n") {
    auto key = keys_->next();
    if (!key) {
      emit(on_failure);
      return key;
    }
    if (key->kind == KeyKind::Interrupt) exit_interrupted();
    return key;
  }

  void emit(std::string_view frame) const { (void)write_all(raw_.terminal().output_fd, frame); }

  ScreenSize size() const {
    ScreenSize size;
    winsize ws{};
    if (::ioctl(raw_.terminal().output_fd, TIOCGWINSZ, &ws) == 0) {
      if (ws.ws_row > 0) size.rows = ws.ws_row;
      if (ws.ws_col > 0) size.cols = ws.ws_col;
    }
    return size;
  }

 private:
  RawMode raw_;
  std::optional<KeyReader> keys_;
};

// A choice list on the screen: the cursor, the window of items that fits, and its drawing.
class ChoiceList {
 public:
  ChoiceList(const PromptSession& session, std::span<const std::string> items, std::size_t initial,
             std::span<const std::string> recorded_as)
      : session_(session),
        items_(items),
        recorded_as_(recorded_as.size() == items.size() ? recorded_as : items),
        cursor_(initial < items.size() ? initial : 0) {}

  void draw() {
    const ScreenSize size = session_.size();
    const std::size_t count = items_.size();
    // Keep the title line and the cursor line on screen; a taller list scrolls.
    const std::size_t visible = std::min(count, std::max<std::size_t>(1, size.rows > 2 ? size.rows - 2 : 1));
    if (cursor_ < first_visible_) first_visible_ = cursor_;
    if (cursor_ >= first_visible_ + visible) first_visible_ = cursor_ + 1 - visible;
    if (first_visible_ + visible > count) first_visible_ = count - visible;
    std::string frame = erase();
    for (std::size_t i = first_visible_; i < first_visible_ + visible; ++i) {
      frame += (i == cursor_ ? "> " : "  ") + fitted(items_[i], size.cols) + '\n';
    }
    lines_drawn_ = visible;
    session_.emit(frame);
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

  // The frame that removes the list from the screen, and `extra_rows` more above it.
  std::string erase(std::size_t extra_rows = 0) const {
    return cursor_up(lines_drawn_ + extra_rows) + std::string(kClearBelow);
  }

  // Collapses the list to the chosen line, so the screen keeps a record of the answer; a list
  // left without a choice goes away with its title (`title_rows` rows), which would otherwise
  // head nothing.
  void collapse(std::size_t title_rows) const {
    std::string frame = erase(chosen_ ? 0 : title_rows);
    if (chosen_) frame += "> " + fitted(recorded_as_[*chosen_], session_.size().cols) + "\n";
    session_.emit(frame + std::string(kShowCursor));
  }

  std::optional<std::size_t> chosen() const { return chosen_; }

 private:
  static std::string fitted(std::string_view item, std::size_t cols) {
    return fit_width(printable(item, false), cols > 3 ? cols - 3 : 1);
  }

  const PromptSession& session_;
  std::span<const std::string> items_;
  std::span<const std::string> recorded_as_;
  std::size_t cursor_;
  std::size_t first_visible_ = 0;
  std::size_t lines_drawn_ = 0;
  std::optional<std::size_t> chosen_;
};

}  // namespace

Result<std::optional<std::size_t>> select_item(std::string_view title, std::span<const std::string> items,
                                               std::size_t initial, std::span<const std::string> recorded_as) {
  if (items.empty()) return std::unexpected(terminal_error("the choice list has no items"));
  PromptSession session;
  if (auto began = session.begin(); !began) return std::unexpected(began.error());

  const std::string shown_title = title.empty() ? std::string() : printable(title, true) + "\n";
  const std::size_t title_rows = rows_of(shown_title, session.size().cols);
  session.emit(std::string(kHideCursor) + shown_title);
  ChoiceList list(session, items, initial, recorded_as);
  list.draw();
  while (true) {
    auto key = session.next_key(list.erase() + std::string(kShowCursor));
    if (!key) return std::unexpected(key.error());
    if (list.apply(*key)) break;
    list.draw();
  }
  list.collapse(title_rows);
  return list.chosen();
}

Result<std::optional<bool>> confirm(std::string_view question, bool default_answer) {
  PromptSession session;
  if (auto began = session.begin(); !began) return std::unexpected(began.error());

  session.emit(printable(question, true) + (default_answer ? " [Y/n] " : " [y/N] "));
  while (true) {
    auto key = session.next_key();
    if (!key) return std::unexpected(key.error());
    if (key->kind == KeyKind::Escape) {
      session.emit("\n");
      return std::optional<bool>();
    }
    std::optional<bool> answer;
    if (key->kind == KeyKind::Enter) answer = default_answer;
    if (key->kind == KeyKind::Char && (key->text == "y" || key->text == "Y")) answer = true;
    if (key->kind == KeyKind::Char && (key->text == "n" || key->text == "N")) answer = false;
    if (answer) {
      session.emit(*answer ? "yes\n" : "no\n");
      return answer;
    }
  }
}

namespace {

// Whether Enter on an empty line answers the prompt or is ignored.
enum class EmptyAnswer { Accepted, Refused };

// The line being edited as drawn: the label, then the part of the text that fits, scrolled
// sideways so that the cursor stays in view. One row only, so that no redraw depends on how the
// terminal wraps (wide characters at the edge, a screen resized meanwhile).
class EditedLine {
 public:
  EditedLine(const PromptSession& session, std::string_view label) : session_(session), prefix_(label_prefix(label)) {}

  void draw(const LineEditor& editor) {
    const std::size_t cols = session_.size().cols;
    // A label is cut only where it would leave the text too little room.
    constexpr std::size_t kMinTextRoom = 20;
    const std::size_t max_prefix = cols > 2 * kMinTextRoom ? cols - kMinTextRoom - 1 : std::max<std::size_t>(cols / 2, 1);
    const std::string prefix = fit_width(prefix_, max_prefix);
    const std::size_t prefix_width = text_width(prefix);
    // The last column stays free: a cursor there would wait to wrap.
    const std::size_t room = cols > prefix_width + 1 ? cols - prefix_width - 1 : 1;
    const std::vector<Piece> pieces = split(editor.text());
    std::size_t at_cursor = 0;
    while (at_cursor < pieces.size() && pieces[at_cursor].start < editor.cursor()) ++at_cursor;

    // The cursor needs a cell of its own after the text before it.
    if (first_ > at_cursor) first_ = at_cursor;
    while (first_ < at_cursor && width(pieces, first_, at_cursor) + 1 > room) ++first_;
    while (first_ > 0 && width(pieces, first_ - 1, pieces.size()) + 1 <= room) --first_;

    std::string frame(kClearBelow);
    frame += prefix;
    std::size_t used = 0;
    std::size_t last = first_;
    for (; last < pieces.size() && used + pieces[last].width <= room; ++last) {
      frame += pieces[last].shown;
      used += pieces[last].width;
    }
    cut_ = first_ > 0 || last < pieces.size();
    if (at_cursor != last) {
      const std::size_t column = prefix_width + width(pieces, first_, at_cursor);
      frame += '\r';
      if (column > 0) frame += fmt::format("\x1b[{}C", column);
    }
    session_.emit(frame);
  }

  // Leaves the line: the whole text is drawn once more, wrapping as it will, when the view
  // showed only part of it, so that the screen keeps a record of the answer.
  void finish(const LineEditor& editor) const {
    if (cut_) {
      session_.emit(std::string(kClearBelow) + prefix_ + printable(editor.text(), false) + "\n");
    } else {
      session_.emit("\n");
    }
  }

 private:
  // One character as drawn: where it starts in the text, its printable form and its cells.
  struct Piece {
    std::size_t start;
    std::string shown;
    std::size_t width;
  };

  static std::vector<Piece> split(std::string_view text) {
    std::vector<Piece> pieces;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t end = next_char_boundary(text, pos);
      std::string shown = printable(text.substr(pos, end - pos), false);
      const std::size_t cells = text_width(shown);
      pieces.push_back({pos, std::move(shown), cells});
      pos = end;
    }
    return pieces;
  }

  static std::size_t width(const std::vector<Piece>& pieces, std::size_t from, std::size_t to) {
    std::size_t cells = 0;
    for (std::size_t i = from; i < to; ++i) cells += pieces[i].width;
    return cells;
  }

  const PromptSession& session_;
  std::string prefix_;
  std::size_t first_ = 0;  // the first character in view
  bool cut_ = false;
};

Result<std::optional<std::string>> read_text_line(std::string_view label, std::string_view initial_text,
                                                  EmptyAnswer empty) {
  PromptSession session;
  if (auto began = session.begin(); !began) return std::unexpected(began.error());

  LineEditor editor(initial_text);
  EditedLine line(session, label);
  line.draw(editor);
  while (true) {
    auto key = session.next_key();
    if (!key) return std::unexpected(key.error());
    switch (key->kind) {
      case KeyKind::Enter:
        if (editor.text().empty() && empty == EmptyAnswer::Refused) continue;
        line.finish(editor);
        return std::optional<std::string>(editor.text());
      case KeyKind::Escape: line.finish(editor); return std::optional<std::string>();
      case KeyKind::Resize: break;
      default:
        if (!editor.apply(*key)) continue;
        break;
    }
    line.draw(editor);
  }
}

}  // namespace

Result<std::optional<std::string>> input_text(std::string_view label, std::string_view initial_text) {
  return read_text_line(label, initial_text, EmptyAnswer::Accepted);
}

Result<std::optional<std::string>> input_required_text(std::string_view label) {
  return read_text_line(label, {}, EmptyAnswer::Refused);
}

Result<std::optional<std::string>> input_secret(std::string_view label) {
  PromptSession session;
  if (auto began = session.begin(); !began) return std::unexpected(began.error());

  session.emit(label_prefix(label));
  // Nothing is shown, so a cursor the user cannot see does not move: keys edit at the end.
  LineEditor secret;
  while (true) {
    auto key = session.next_key();
    if (!key) return std::unexpected(key.error());
    switch (key->kind) {
      case KeyKind::Enter: session.emit("\n"); return std::optional<std::string>(secret.text());
      case KeyKind::Escape: session.emit("\n"); return std::optional<std::string>();
      case KeyKind::Char:
      case KeyKind::Backspace:
      case KeyKind::KillToStart: secret.apply(*key); break;
      case KeyKind::KillWordBefore: secret.apply(Key{KeyKind::KillToStart, {}}); break;
      default: break;
    }
  }
}

}  // namespace zorv::terminal
