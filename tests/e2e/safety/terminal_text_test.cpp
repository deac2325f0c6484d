// Text from task files and file names shown on a terminal: escape sequences, carriage returns and
// direction overrides in it are drawn as visible characters and never act on the terminal, while
// a pipe still receives the bytes as they are.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/tasks/task_test_env.h"

namespace zorv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// What a hostile file carries, as bytes.
const std::string kTitleOsc = "\x1b]0;pwned-title\x07";
const std::string kClipboardOsc = "\x1b]52;c;Y2xpcGJvYXJk\x07";
const std::string kClearScreen = "\x1b[2J";
const std::string kHidden = "\x1b[8mhidden-text\x1b[28m";
const std::string kOverwrite = "safe\rOVERWRITE";
const std::string kOverride = "invoice\u202Efdp.exe";

// A task file with those bytes in its title, body, sub-task title and front matter (written
// with YAML escapes there). `hostile_args` adds argument declarations that hold them too; they
// are fine to preview but would stop a run.
std::string hostile_task(bool hostile_args) {
  std::string text = "---\nmodel: \"model\\e]0;pwned-title\\a\"\ntemperature: 0.5\nargs:\n  - who\n";
  if (hostile_args) text += "  - \"arg\\e]52;c;Y2xpcGJvYXJk\\a\"\n";
  text += "---\n# Plan " + kClipboardOsc + " title\nHello {{who}}.\n" + kClearScreen + "cleared\n" + kHidden + "\n" +
          kOverwrite + "\n" + kOverride + "\nlast line\n\n## sub\u202Etask\n";
  if (hostile_args) text += "---\nargs: [\"x\\e[2Jy\"]\n---\n";
  return text + "do it\n";
}

// The escape sequences of `raw` that zorv does not write itself (its colours, the level colours
// of its diagnostic log and the cursor movements of its prompts).
std::vector<std::string> foreign_escapes(std::string_view raw) {
  static const std::vector<std::string_view> kOwn = {"\x1b[0m",   "\x1b[36m",  "\x1b[34m", "\x1b[33m",
                                                     "\x1b[90m",  "\x1b[35m",  "\x1b[32m", "\x1b[m",
                                                     "\x1b[?25l", "\x1b[?25h", "\x1b[J"};
  std::vector<std::string> foreign;
  for (std::size_t i = raw.find('\x1b'); i != std::string_view::npos; i = raw.find('\x1b', i + 1)) {
    std::size_t end = i + 1;
    if (end < raw.size() && raw[end] == '[') {
      ++end;
      while (end < raw.size() && std::string_view("0123456789;?").find(raw[end]) != std::string_view::npos)
        ++end;
      ++end;
    }
    const std::string_view sequence = raw.substr(i, end - i);
    const bool cursor_up = sequence.size() > 3 && sequence.ends_with('A') &&
                           sequence.substr(2, sequence.size() - 3).find_first_not_of("0123456789") == std::string::npos;
    if (!cursor_up && std::find(kOwn.begin(), kOwn.end(), sequence) == kOwn.end()) {
      foreign.emplace_back(raw.substr(i, 12));
    }
  }
  return foreign;
}

// Checks that nothing of the hostile bytes reached the terminal raw, and that what they would
// have hidden or reordered is on the screen.
void expect_inert(const PtySession& session) {
  const std::string& raw = session.raw_output();
  EXPECT_THAT(foreign_escapes(raw), IsEmpty()) << raw;
  EXPECT_THAT(raw, Not(HasSubstr("\x07")));
  EXPECT_THAT(raw, Not(HasSubstr("\u202E")));
  EXPECT_THAT(raw, Not(HasSubstr("safe\rOVERWRITE")));
}

class TerminalText : public TaskFileTest {
protected:
  // Waits for `text` after the previous answered question, then types `keys`.
  static void answer(PtySession& session, std::string_view text, std::initializer_list<std::string_view> keys) {
    ASSERT_TRUE(session.expect(text)) << "waiting for " << text << " in:\n" << session.text();
    for (auto key : keys)
      session.send(key);
  }
};

TEST_F(TerminalText, PlanPreviewShowsControlsAsVisibleCharacters) {
  write_task("hostile.md", hostile_task(true));
  auto session = terminal({"plan", "hostile.md"});
  answer(*session, "(cancel)", {keys::kEscape});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  expect_inert(*session);
  const std::string screen = session->text();
  EXPECT_THAT(screen, HasSubstr("Model: model\uFFFD]0;pwned-title\uFFFD\n"));
  EXPECT_THAT(screen, HasSubstr("Global args: who, arg\uFFFD]52;c;Y2xpcGJvYXJk\uFFFD\n"));
  EXPECT_THAT(screen, HasSubstr("--- Main Task: Plan \uFFFD]52;c;Y2xpcGJvYXJk\uFFFD title ---\n"));
  EXPECT_THAT(screen, HasSubstr("    \uFFFD[2Jcleared\n    \uFFFD[8mhidden-text\uFFFD[28m\n"
                                "    safe\uFFFDOVERWRITE\n    invoice<U+202E>fdp.exe\n    ...\n"));
  EXPECT_THAT(screen, HasSubstr("  [sub<U+202E>task] (args: x\uFFFD[2Jy)\n"));
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(TerminalText, PlanFinalPromptShowsControlsAsVisibleCharacters) {
  write_task("hostile.md", hostile_task(false));
  service_.reply(R"({"state":"success","output":"unused"})");
  auto session = terminal({"plan", "hostile.md"});
  answer(*session, "(cancel)", {keys::kEnter});
  answer(*session, "Enter value for 'who': ", {"Ann", keys::kEnter});
  answer(*session, "Execute this task?", {"n"});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  expect_inert(*session);
  EXPECT_THAT(session->text(), HasSubstr("=== Final Prompt ===\n# Plan \uFFFD]52;c;Y2xpcGJvYXJk\uFFFD title\n"
                                         "Hello Ann.\n\uFFFD[2Jcleared\n\uFFFD[8mhidden-text\uFFFD[28m\n"
                                         "safe\uFFFDOVERWRITE\ninvoice<U+202E>fdp.exe\nlast line\n\n"
                                         "## sub<U+202E>task\ndo it\n\nEstimated tokens: ~"));
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(TerminalText, PipedPlanOutputKeepsTheBytes) {
  write_task("hostile.md", hostile_task(true));
  const auto result = run({"plan", "hostile.md"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "=== Task Plan: hostile.md ===\n\nModel: model" + kTitleOsc +
                            "\nTemperature: 0.5\nGlobal args: who, arg" + kClipboardOsc + "\n\n--- Main Task: Plan " +
                            kClipboardOsc + " title ---\n  Variables: who\n  Preview:\n    Hello {{who}}.\n    " +
                            kClearScreen + "cleared\n    " + kHidden + "\n    " + kOverwrite + "\n    " + kOverride +
                            "\n    ...\n\n--- Sub-tasks ---\n  [sub\u202Etask] (args: x" + kClearScreen +
                            "y)\n\nNon-interactive mode: use `zorv hostile.md [#subtask] [args...]` to execute.\n");
}

// A file name is outside text too: it shows in the diagnostic log of a task-file run.
TEST_F(TerminalText, TaskFileNameInTheLog) {
  const std::string name = "run" + kTitleOsc + "\u202E.md";
  write_task(name, "# T\nsay hi\n");
  service_.reply(R"({"state":"success","output":"hi"})");
  auto session = terminal({"-v", name});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  expect_inert(*session);
  EXPECT_THAT(session->text(), HasSubstr("Task: run\uFFFD]0;pwned-title\uFFFD<U+202E>.md (file: "));

  service_.reply(R"({"state":"success","output":"hi"})");
  const auto piped = run({"-v", name});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_THAT(piped.out, HasSubstr("Task: " + name + " (file: " + name + ")"));
}

TEST_F(TerminalText, CreateShowsWhatItWroteVisibly) {
  const std::string name = "new" + kClearScreen + ".md";
  auto session = terminal({"create", name});
  answer(*session, "Task name (H1 heading): ", {"Name\u202Eeman", keys::kEnter});
  answer(*session, "Task description / prompt: ", {"describe", keys::kEnter});
  answer(*session, "Model (leave empty for default): ", {keys::kEnter});
  answer(*session, "Variables (comma-separated, e.g. filename,language): ", {keys::kEnter});
  answer(*session, "Add a sub-task? [y/N]", {keys::kEnter});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  expect_inert(*session);
  EXPECT_THAT(session->text(), HasSubstr("Created task file: new\uFFFD[2J.md\n\nGenerated content:\n---\n---\n\n"
                                         "# Name<U+202E>eman\ndescribe\n"));
  // The file itself holds what was typed.
  EXPECT_EQ(read_file(home_.home() / name), "---\n---\n\n# Name\u202Eeman\ndescribe\n");
}

// Words of the command line may be file names someone else chose; a parse error quotes them.
TEST_F(TerminalText, ParseErrorsQuoteWordsVisibly) {
  const std::string word = "x" + kTitleOsc + "\u202E";
  auto session = terminal({"profile", "list", word});
  EXPECT_EQ(session->wait_exit(), 2) << session->text();
  expect_inert(*session);
  EXPECT_THAT(session->text(),
              HasSubstr("The following argument was not expected: x\uFFFD]0;pwned-title\uFFFD<U+202E>\n"));

  const auto piped = run({"profile", "list", word});
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.err,
            "The following argument was not expected: " + word + "\nRun with --help for more information.\n");
}

}  // namespace
}  // namespace zorv::test
