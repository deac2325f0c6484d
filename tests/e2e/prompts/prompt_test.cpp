// The terminal prompts driven on a real pseudo-terminal through the test-only prompt driver.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

// Drives each prompt kind (select, confirm, text, secret) and the follow-up flow through the
// test-only prompt driver on a pseudo-terminal, and covers the runs without a usable terminal.
// drive starts the driver with driver_env's environment, waits for a ready text, sends the keys
// and returns the screen text, the raw bytes and the exit status as a Driven. prompt_part cuts the
// screen at the first "result:", so checks on what the prompt drew ignore the driver's report.
// Table tests loop over their cases under SCOPED_TRACE, so a failure names its case. moves_up and
// with_stderr_to serve the tests on wide lines and on standard error sent to a log.
std::map<std::string, std::string> driver_env() {
  std::map<std::string, std::string> env{{"LANG", "C.UTF-8"}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  return env;
}

// raw keeps the bytes as written, escape sequences included, for checks on cursor movement,
// erasing and colour that the cleaned text cannot show.
struct Driven {
  std::string text;  // the terminal as the user saw it, escape sequences removed
  std::string raw;
  int status = -1;
};

// Starts the driver with `args`, waits for `ready` on the screen, types each of `keys` and
// waits for the program to end.
Driven drive(const std::vector<std::string>& args, std::string_view ready, const std::vector<std::string_view>& keys) {
  PtySession session(PROMPT_DRIVER_PATH, args, driver_env(), "");
  // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
  // void. If the ready text never appears, the keys are still sent and the exit is still waited
  // for.
  EXPECT_TRUE(session.wait_for(ready)) << session.text();
  for (const std::string_view key : keys) session.send(key);
  // The screen is read only after the exit, so it includes the report lines printed at the end.
  const int status = session.wait_exit();
  return {session.text(), session.raw_output(), status};
}

// The part of the screen before the driver's report, i.e. what the prompt drew.
std::string prompt_part(const std::string& text) { return text.substr(0, text.find("result:")); }

// initial is the preselected index, passed to the driver as a string argument.
struct SelectCase {
  const char* name;
  std::string initial;
  std::vector<std::string_view> keys;
  std::string expected;
};

TEST(SelectItem, KeysMoveAndChooseOrCancel) {
  using namespace keys;
  // The four items have indices 0 to 3. Up from 0 wraps to 3, Down from 3 wraps to 0, and "9"
  // starts at 0. j, j, k goes 0, 1, 2, 1. The burst case writes Down Down Up Enter in one send, so
  // it shows one read being split into separate keys.
  const std::vector<SelectCase> cases = {
      {"enter takes the preselected item", "1", {kEnter}, "result: 1"},
      {"down twice", "0", {kDown, kDown, kEnter}, "result: 2"},
      {"up from the first wraps to the last", "0", {kUp, kEnter}, "result: 3"},
      {"down from the last wraps to the first", "3", {kDown, kEnter}, "result: 0"},
      {"j and k", "0", {"j", "j", "k", kEnter}, "result: 1"},
      {"keys arriving in one burst", "0", {"\x1b[B\x1b[B\x1b[A\r"}, "result: 1"},
      {"out-of-range preselection starts at the first", "9", {kEnter}, "result: 0"},
      {"other keys are ignored", "0", {"x", "\t", kDown, kEnter}, "result: 1"},
      {"escape cancels", "2", {kEscape}, "result: cancelled"},
      {"q cancels", "2", {kDown, "q"}, "result: cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "date" is the last item, so waiting for it means the whole list is on the screen before any
    // key is sent.
    const Driven run = drive({"select", "Pick a fruit", c.initial, "apple", "banana", "cherry", "date"}, "date", c.keys);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find(c.expected + "\n"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("terminal restored: yes"), std::string::npos) << run.text;
  }
}

TEST(SelectItem, DrawsTitleAndMarkerAndCollapsesToTheChoice) {
  const Driven run = drive({"select", "Pick a fruit", "0", "apple", "banana"}, "banana",
                           {keys::kDown, keys::kEnter});
  const std::string drawn = prompt_part(run.text);
  EXPECT_NE(drawn.find("Pick a fruit\n"), std::string::npos) << drawn;
  // The first drawing marks apple and the redraw after Down marks banana; both appear in the
  // cleaned text one after the other.
  EXPECT_NE(drawn.find("> apple\n  banana\n"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("  apple\n> banana\n"), std::string::npos) << drawn;
  // The list is redrawn in place: each redraw moves back up over the two item lines.
  EXPECT_NE(run.raw.find("\x1b[2A"), std::string::npos);
  // Once chosen, the list is replaced by the chosen line alone.
  EXPECT_NE(run.raw.find("\x1b[2A\r\x1b[J> banana\r\n\x1b[?25h"), std::string::npos) << run.raw;
  // The cursor is hidden while the list is shown and visible again afterwards.
  EXPECT_LT(run.raw.find("\x1b[?25l"), run.raw.rfind("\x1b[?25h"));
}

TEST(SelectItem, ControlCharactersInItemsCannotReachTheTerminal) {
  // An item from a model could carry escape sequences or line feeds that would break the redraw.
  const Driven run = drive({"select", "Pick", "0", "evil\x1b]0;title\x07\nnext", "fine"}, "fine", {keys::kEnter});
  EXPECT_EQ(run.status, 0);
  // The sequence's opening bytes must never reach the terminal as written. Choosing still returns
  // index 0, the item's place in the list.
  EXPECT_EQ(run.raw.find("\x1b]0;"), std::string::npos);
  EXPECT_NE(run.text.find("result: 0"), std::string::npos);
}

TEST(SelectItem, LongListScrollsWithinTheScreen) {
  std::vector<std::string> args{"select", "Many", "0"};
  // Sixty items are more than the 40-row screen can hold.
  for (int i = 0; i < 60; ++i) args.push_back("item " + std::to_string(i));
  PtySession session(PROMPT_DRIVER_PATH, args, driver_env(), "");
  // The screen has 40 rows: the title, 38 items and the cursor line fit; the rest scrolls in.
  ASSERT_TRUE(session.wait_for("item 37")) << session.text();
  EXPECT_EQ(session.text().find("item 38"), std::string::npos) << session.text();
  // Up from item 0 wraps to item 59, which has to scroll into view with the marker on it.
  session.send(keys::kUp);
  EXPECT_TRUE(session.wait_for("> item 59")) << session.text();
  session.send(keys::kEnter);
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_NE(session.text().find("result: 59"), std::string::npos) << session.text();
}

TEST(Confirm, AnswersAndDefault) {
  using namespace keys;
  struct Case {
    const char* name;
    std::string default_answer;
    std::vector<std::string_view> keys;
    std::string expected;
  };
  // In "other keys wait for an answer", x and Up are ignored and y answers. Escape gives no answer
  // even after another key.
  const std::vector<Case> cases = {
      {"enter takes yes", "yes", {kEnter}, "result: yes"},
      {"enter takes no", "no", {kEnter}, "result: no"},
      {"n overrides a yes default", "yes", {"n"}, "result: no"},
      {"Y overrides a no default", "no", {"Y"}, "result: yes"},
      {"other keys wait for an answer", "no", {"x", kUp, "y"}, "result: yes"},
      {"escape leaves without an answer", "yes", {"x", kEscape}, "result: cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capital letter in the hint marks the answer that Enter gives.
    const std::string hint = c.default_answer == "yes" ? "[Y/n]" : "[y/N]";
    const Driven run = drive({"confirm", "Execute this task?", c.default_answer}, hint, c.keys);
    EXPECT_EQ(run.status, 0) << run.text;
    // The question and its hint are drawn on one line, separated by a space.
    EXPECT_NE(run.text.find("Execute this task? " + hint), std::string::npos) << run.text;
    EXPECT_NE(run.text.find(c.expected + "\n"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("terminal restored: yes"), std::string::npos) << run.text;
  }
}

TEST(Confirm, KeysTypedAheadReachTheNextPrompt) {
  // Both answers arrive in one burst while the first question is shown.
  const Driven run = drive({"confirm-twice", "Again?"}, "[Y/n]", {"yn"});
  EXPECT_EQ(run.status, 0) << run.text;
  // The second prompt's line ends with the echoed answer "no", so the n typed during the first
  // question was kept for the second one.
  EXPECT_NE(run.text.find("result: yes\nAgain? [Y/n] no\nresult: no\n"), std::string::npos) << run.text;
}

TEST(InputText, EditsFromTheInitialText) {
  using namespace keys;
  struct Case {
    const char* name;
    std::string initial;
    std::vector<std::string_view> keys;
    std::string expected;
  };
  // "café" ends in é, two bytes in UTF-8: one Backspace removes both bytes, leaving "caf", and "e"
  // then gives "cafe". In the same way, Backspace after "日本" removes all three bytes of 本.
  const std::vector<Case> cases = {
      {"enter keeps the initial text", "gpt-4o", {kEnter}, "result: [gpt-4o]"},
      {"backspace removes a whole multi-byte character", "café", {kBackspace, "e", kEnter}, "result: [cafe]"},
      {"typed multi-byte characters", "", {"日本", kBackspace, "語", kEnter}, "result: [日語]"},
      {"backspace on empty input is harmless", "", {kBackspace, "a", kEnter}, "result: [a]"},
      {"up and down do not insert text", "ab", {kUp, kDown, "c", kEnter}, "result: [abc]"},
      {"escape leaves without an answer", "ab", {"c", kEscape}, "result: cancelled"},
      {"empty answer", "x", {kBackspace, kEnter}, "result: []"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ready text is the label, ": " and the initial text, so editing keys arrive only after
    // the offered text is drawn.
    const Driven run = drive({"text", "Default model", c.initial}, "Default model: " + c.initial, c.keys);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find(c.expected + "\n"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("terminal restored: yes"), std::string::npos) << run.text;
  }
}

TEST(InputText, EditingKeysWorkAtTheCursor) {
  using namespace keys;
  struct Case {
    const char* name;
    std::string initial;
    std::vector<std::string_view> keys;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"left moves back and typing inserts there", "helo", {kLeft, "l", kEnter}, "result: [hello]"},
      {"right moves forward again", "abc", {kLeft, kLeft, kRight, "X", kEnter}, "result: [abXc]"},
      {"home and end", "bc", {kHome, "a", kEnd, "d", kEnter}, "result: [abcd]"},
      {"home and end as ESC O H / ESC O F", "bc", {"\x1bOH", "a", "\x1bOF", "d", kEnter}, "result: [abcd]"},
      {"home and end as ESC [ 1~ / 4~", "bc", {"\x1b[1~", "a", "\x1b[4~", "d", kEnter}, "result: [abcd]"},
      {"home and end as ESC [ 7~ / 8~", "bc", {"\x1b[7~", "a", "\x1b[8~", "d", kEnter}, "result: [abcd]"},
      {"ctrl+a and ctrl+e", "bc", {kCtrlA, "a", kCtrlE, "d", kEnter}, "result: [abcd]"},
      {"delete removes the character under the cursor", "abc", {kHome, kDelete, kEnter}, "result: [bc]"},
      {"delete at the end does nothing", "abc", {kDelete, kEnter}, "result: [abc]"},
      {"backspace removes the character before the cursor", "abc", {kLeft, kBackspace, kEnter}, "result: [ac]"},
      {"backspace at the start does nothing", "abc", {kHome, kBackspace, kEnter}, "result: [abc]"},
      {"ctrl+u clears an offered default", "https://api.example.com/v1", {kCtrlU, "http://x", kEnter},
       "result: [http://x]"},
      {"ctrl+u keeps what is after the cursor", "abcdef", {kLeft, kLeft, kCtrlU, kEnter}, "result: [ef]"},
      {"ctrl+k kills to the end", "abcdef", {kHome, kRight, kCtrlK, kEnter}, "result: [a]"},
      {"ctrl+w kills the word before the cursor", "git commit -m", {kCtrlW, kEnter}, "result: [git commit ]"},
      {"ctrl+w takes the blanks too", "one two  ", {kCtrlW, kEnter}, "result: [one ]"},
      {"ctrl+w in the middle", "one two three", {kLeft, kLeft, kLeft, kLeft, kLeft, kCtrlW, kEnter},
       "result: [one three]"},
      {"the cursor moves over a multi-byte character", "naïve", {kLeft, kLeft, kLeft, "X", kEnter},
       "result: [naXïve]"},
      {"backspace at the cursor removes a multi-byte character", "日本語", {kLeft, kBackspace, kEnter},
       "result: [日語]"},
      {"a combining mark moves with its letter", "e\u0301x", {kLeft, kLeft, kDelete, kEnter}, "result: [x]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Driven run = drive({"text", "Base URL", c.initial}, "Base URL: " + c.initial, c.keys);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find(c.expected + "\n"), std::string::npos) << run.text;
  }
}

// Whether `raw` moves the cursor up at all: a one-row line never has to.
bool moves_up(const std::string& raw) {
  // Scans every ESC [ introducer. A parameter made only of digits followed by 'A' is a cursor-up
  // sequence, as in "\x1b[2A" or "\x1b[A".
  for (std::size_t at = raw.find("\x1b["); at != std::string::npos; at = raw.find("\x1b[", at + 2)) {
    std::size_t end = at + 2;
    while (end < raw.size() && std::isdigit(static_cast<unsigned char>(raw[end]))) ++end;
    if (end < raw.size() && raw[end] == 'A') return true;
  }
  return false;
}

TEST(InputText, ALineWiderThanTheScreenScrollsSideways) {
  using namespace keys;
  struct Case {
    const char* name;
    std::string initial;
    std::vector<std::string_view> keys;
    std::string expected;
  };
  // The screen is 120 columns wide; each text is wider after the label.
  const std::string wide = [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "日";
    return s;
  }();
  // In the third case, three Lefts from the end leave the cursor after 67 characters, that is at
  // byte 67 * 3 = 201, where "|" is inserted.
  const std::vector<Case> cases = {
      {"backspace at the end", std::string(130, 'x'), {kBackspace, kEnter}, std::string(129, 'x')},
      {"insert at the start", std::string(130, 'x'), {kHome, "A", kEnter}, "A" + std::string(130, 'x')},
      {"insert in the middle of wide characters", wide, {kLeft, kLeft, kLeft, "|", kEnter},
       wide.substr(0, 67 * 3) + "|" + wide.substr(67 * 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the label is awaited, because the full text never fits on the screen at once.
    const Driven run = drive({"text", "Edit command", c.initial}, "Edit command: ", c.keys);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("result: [" + c.expected + "]\n"), std::string::npos) << run.text;
    // Never wrapped, so never a redraw that depends on how the terminal wrapped.
    EXPECT_FALSE(moves_up(run.raw)) << run.raw;
    // Once answered, the whole text stays on the screen as a record.
    EXPECT_NE(run.text.find("Edit command: " + c.expected + "\n"), std::string::npos) << run.text;
  }
}

TEST(InputText, TheCursorIsPlacedAfterTheLabelAndTheTextBeforeIt) {
  // "Name: " is 6 columns, "abc" 3: Home puts the cursor at column 7 (1-based), i.e. 6 to the right.
  const Driven run = drive({"text", "Name", "abc"}, "Name: abc", {keys::kHome, keys::kRight, keys::kEnter});
  // Each redraw writes the label and the text, returns to column 1 with \r and moves right by the
  // cursor's column. After Home the move is 6 columns; after Home and Right it is 7.
  EXPECT_NE(run.raw.find("Name: abc\r\x1b[6C"), std::string::npos) << run.raw;
  EXPECT_NE(run.raw.find("Name: abc\r\x1b[7C"), std::string::npos) << run.raw;
  EXPECT_NE(run.text.find("result: [abc]"), std::string::npos) << run.text;
}

TEST(InputSecret, NothingTypedIsShown) {
  // Typing "sk-s3cr3t", then Backspace, then "T" gives "sk-s3cr3T". The report shows the value,
  // but the prompt part must not contain any of it.
  const Driven run = drive({"secret", "API key"}, "API key: ", {"sk-s3cr3t", keys::kBackspace, "T", keys::kEnter});
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_NE(run.text.find("result: [sk-s3cr3T]"), std::string::npos) << run.text;
  EXPECT_EQ(prompt_part(run.text).find("s3cr3"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("terminal restored: yes"), std::string::npos) << run.text;
}

TEST(InputSecret, EditingKeysKeepItHidden) {
  using namespace keys;
  struct Case {
    const char* name;
    std::vector<std::string_view> keys;
    std::string expected;
  };
  // Left and Right are ignored in a secret, so "c" is still added at the end: "sk-ab" becomes
  // "sk-abc".
  const std::vector<Case> cases = {
      {"ctrl+u clears what was typed", {"wrong-key", kCtrlU, "sk-right", kEnter}, "result: [sk-right]"},
      {"ctrl+w clears what was typed", {"wrong-key", kCtrlW, "sk-right", kEnter}, "result: [sk-right]"},
      {"arrows do not move an invisible cursor", {"sk-ab", kLeft, kLeft, "c", kEnter}, "result: [sk-abc]"},
      {"escape leaves without an answer", {"sk-abc", kEscape}, "result: cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Driven run = drive({"secret", "API key"}, "API key: ", c.keys);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find(c.expected + "\n"), std::string::npos) << run.text;
    EXPECT_EQ(prompt_part(run.text).find("sk-"), std::string::npos) << run.text;
    EXPECT_EQ(prompt_part(run.text).find("wrong"), std::string::npos) << run.text;
  }
}

TEST(SelectItem, EscapeErasesTheTitleWithTheList) {
  // When an item is chosen, the cursor moves up over the items only and the title stays above the
  // chosen line. Escape moves up over the title as well, so the clear removes all of it.
  const Driven run = drive({"select", "Pick a fruit", "0", "apple", "banana"}, "banana", {keys::kEscape});
  EXPECT_NE(run.text.find("result: cancelled"), std::string::npos) << run.text;
  // Up over the two items and the title, then clear.
  EXPECT_NE(run.raw.find("\x1b[3A\r\x1b[J\x1b[?25h"), std::string::npos) << run.raw;
}

TEST(SelectItem, AResizedTerminalRedrawsTheList) {
  std::vector<std::string> args{"select", "Many", "0"};
  for (int i = 0; i < 60; ++i) args.push_back("item " + std::to_string(i));
  PtySession session(PROMPT_DRIVER_PATH, args, driver_env(), "");
  // 40 rows show the title and 38 items; 50 rows show 48.
  ASSERT_TRUE(session.wait_for("item 37")) << session.text();
  // The screen grows to 50 rows, which fit the title, 48 items and the cursor line, so the list
  // shows items 0 to 47.
  session.resize(50, 120);
  EXPECT_TRUE(session.wait_for("item 47")) << session.text();
  EXPECT_EQ(session.text().find("item 48"), std::string::npos) << session.text();
  session.send(keys::kEnter);
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_NE(session.text().find("result: 0"), std::string::npos) << session.text();
}

// The prompt driver started through `sh -c` with standard error sent to `log`.
std::vector<std::string> with_stderr_to(const std::filesystem::path& log, const std::vector<std::string>& args,
                                        const std::string& launcher = "exec") {
  // The driver's path is passed to sh as $0 and each argument as a numbered positional parameter.
  // For example, {"confirm","Sure?","no"} gives exec "$0" "$1" "$2" "$3" 2>'log', so spaces and
  // shell characters in the arguments reach the driver unchanged.
  std::string command = launcher + " \"$0\"";
  for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  command += " 2>'" + log.string() + "'";
  // After "-c command" comes the word sh binds to $0, and the arguments follow as $1 onward.
  std::vector<std::string> sh_args{"-c", command, PROMPT_DRIVER_PATH};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return sh_args;
}

TEST(Prompts, AskOnTheControllingTerminalWhenStandardErrorIsNotOne) {
  using namespace keys;
  struct Case {
    std::vector<std::string> args;
    std::string ready;
    std::vector<std::string_view> keys;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"select", "Pick", "0", "a", "b"}, "> a", {kDown, kEnter}, "result: 1"},
      {{"confirm", "Sure?", "no"}, "[y/N]", {"y"}, "result: yes"},
      {{"text", "Name", "ab"}, "Name: ab", {kHome, "x", kEnter}, "result: [xab]"},
      {{"secret", "API key"}, "API key: ", {"sk-1", kEnter}, "result: [sk-1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    const auto log = dir.path() / "stderr.log";
    // With the default launcher, exec replaces the shell with the driver, so the driver's exit
    // status is the session's.
    PtySession session("/bin/sh", with_stderr_to(log, c.args), driver_env(), "");
    ASSERT_TRUE(session.wait_for(c.ready)) << session.text();
    for (const auto key : c.keys) session.send(key);
    EXPECT_EQ(session.wait_exit(), 0) << session.text();
    EXPECT_NE(session.text().find(c.expected + "\n"), std::string::npos) << session.text();
    EXPECT_NE(session.text().find("terminal restored: yes"), std::string::npos) << session.text();
    // Nothing of the prompt went to the log.
    EXPECT_EQ(read_file(log), "");
  }
}

TEST(Prompts, RefuseWhenStandardErrorIsNotATerminalAndThereIsNoControllingOne) {
  // setsid leaves the driver without a controlling terminal; standard input is still the terminal.
  TempDir dir;
  const auto log = dir.path() / "stderr.log";
  // setsid -w starts the driver in a new session and waits for it, so the driver's exit status
  // becomes the shell's and can be checked.
  PtySession session("/bin/sh", with_stderr_to(log, {"confirm", "Sure?", "yes"}, "exec setsid -w"), driver_env(), "");
  EXPECT_EQ(session.wait_exit(), 1) << session.text();
  EXPECT_NE(session.text().find("error: terminal error | standard error is not a terminal"), std::string::npos)
      << session.text();
}

TEST(Prompts, CtrlCRestoresTheTerminalAndExitsWith130) {
  struct Case {
    std::vector<std::string> args;
    std::string ready;
  };
  const std::vector<Case> cases = {
      {{"select", "Pick", "0", "a", "b"}, "> a"},
      {{"confirm", "Sure?", "yes"}, "[Y/n]"},
      {{"text", "Name", "abc"}, "Name: abc"},
      {{"secret", "API key"}, "API key: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // "z" is typed first, so Ctrl+C arrives after input has started; for text and secret the "z"
    // is already in the edited value.
    const Driven run = drive(c.args, c.ready, {"z", keys::kCtrlC});
    // 130 is 128 plus SIGINT's number 2, the shell convention for a process ended by that signal.
    // No result line may be printed.
    EXPECT_EQ(run.status, 130) << run.text;
    EXPECT_NE(run.text.find("exit: 130"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("terminal restored: yes"), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("result:"), std::string::npos) << run.text;
  }
}

TEST(Prompts, SigtermRestoresTheTerminalAndExitsWith143) {
  PtySession session(PROMPT_DRIVER_PATH, {"select", "Pick", "0", "a", "b"}, driver_env(), "");
  ASSERT_TRUE(session.wait_for("> a")) << session.text();
  const std::string text = session.text();
  // The driver prints its process id after "child: ", and the session's screen shows it.
  const std::size_t at = text.find("child: ");
  ASSERT_NE(at, std::string::npos) << text;
  // The 7 skips "child: ". std::stoi stops at the first character that is not a digit, leaving the
  // id that gets SIGTERM.
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stoi(text.substr(at + 7))), SIGTERM), 0);
  // 143 is 128 plus SIGTERM's number 15.
  EXPECT_EQ(session.wait_exit(), 143) << session.text();
  EXPECT_NE(session.text().find("terminal restored: yes"), std::string::npos) << session.text();
  // The cursor hidden by the list is shown again.
  EXPECT_LT(session.raw_output().find("\x1b[?25l"), session.raw_output().rfind("\x1b[?25h"));
}

TEST(Prompts, DrawOnStandardErrorAndLeaveStandardOutputToTheAnswer) {
  TempDir dir;
  const auto out = dir.path() / "stdout.txt";
  // --stdout-to sends the driver's standard output to a file, apart from the terminal where the
  // prompt is drawn.
  const Driven run = drive({"--stdout-to", out.string(), "select", "Pick", "0", "a", "b"}, "> a",
                           {keys::kDown, keys::kEnter});
  EXPECT_EQ(run.status, 0) << run.text;
  // The file holds exactly the report line, so nothing of the drawn list went to standard output.
  EXPECT_EQ(read_file(out), "result: 1\n");
}

TEST(Prompts, FailWithTerminalErrorWithoutATerminal) {
  const std::vector<std::vector<std::string>> cases = {
      {"select", "Pick", "0", "a"}, {"confirm", "Sure?", "yes"}, {"text", "Name", ""}, {"secret", "Key"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    RunSpec invocation;
    // The piped "y\n" would answer a confirm if it were read, but the driver refuses because
    // standard input is not a terminal.
    invocation.stdin_text = "y\n";
    const ProcessResult result = run_process(PROMPT_DRIVER_PATH, args, driver_env(), invocation);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("error: terminal error | standard input is not a terminal"), std::string::npos)
        << result.out;
  }
}

TEST(FollowUp, ChoiceListFromTheReplyArguments) {
  // The description comes from the top level; the list title and its items come from
  // arguments.question and arguments.choices.
  const std::string reply =
      R"({"state":"proceeding","description":"Which file?","arguments":{"question":"Pick one","choices":["a.txt","b.txt"]}})";
  const Driven run = drive({"follow-up", reply}, "b.txt", {keys::kDown, keys::kEnter});
  EXPECT_EQ(run.status, 0) << run.text;
  // The description is shown first as a highlighted line, then the list under its own title.
  EXPECT_NE(run.raw.find("\x1b[36mWhich file?\x1b[0m"), std::string::npos) << run.raw;
  EXPECT_LT(run.text.find("Which file?"), run.text.find("Pick one\n"));
  EXPECT_NE(run.text.find("answer: [b.txt]"), std::string::npos) << run.text;
}

TEST(FollowUp, LeavingTheListIsAnError) {
  // Items may also be given under "options"; an empty description still leads to the list.
  const std::string reply = R"({"state":"proceeding","description":"","arguments":{"options":["x","y"]}})";
  const Driven run = drive({"follow-up", reply}, "> x", {keys::kEscape});
  // Escape here ends the run with exit 1 and a cancellation error, not with an empty answer.
  EXPECT_EQ(run.status, 1) << run.text;
  EXPECT_NE(run.text.find("Additional input is required to continue.\n"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("error: Cancelled follow-up input."), std::string::npos) << run.text;
}

TEST(FollowUp, FreeTextWhenNoStringOptions) {
  const std::string reply = R"({"state":"proceeding","description":"Name?","arguments":{"options":[1,2]}})";
  // With no string among the options, a free-text prompt opens, labelled with the description
  // followed by ": ".
  const Driven run = drive({"follow-up", reply}, "Name?: ", {"Ada", keys::kEnter});
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_NE(run.text.find("answer: [Ada]"), std::string::npos) << run.text;
}

}  // namespace
}  // namespace zorv::test
