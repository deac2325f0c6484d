// How the approval question draws a call: long runs of blanks as counts, the reason to ask, and
// the first line of a tall or long text again above the prompt.

#include "agent/call_question.h"

#include <gtest/gtest.h>

#include <string>

namespace zorv::agent {
namespace {

// Returns piece joined to itself times times, so times of zero or less gives an empty string; the
// cases use it to build runs of exact length.
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Spaces or tabs become a count at 40 in a row, so 39 spaces stay as they are. A mixed run is
// called blank characters, and U+00A0 counts once per character, not per byte. Carriage returns
// are never counted, and a run after an invalid byte is. Three or more blank lines collapse into
// one count line, and a line of only blanks counts as a blank line. A lone line of 300 spaces is a
// space run instead.
TEST(CountBlankRuns, CountsLongRunsAndLeavesIndentationAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"    if (x) {\n        return;\n    }", "    if (x) {\n        return;\n    }"},
      {repeated(" ", 39) + "x", repeated(" ", 39) + "x"},
      {repeated(" ", 40) + "x", "\u27E840 spaces\u27E9x"},
      {"a" + repeated("\t", 50) + "b", "a\u27E850 tabs\u27E9b"},
      {"a" + repeated(" ", 20) + repeated("\t", 20), "a\u27E840 blank characters\u27E9"},
      {"a" + repeated("\u00A0", 45) + "b", "a\u27E845 blank characters\u27E9b"},
      {"a\xff" + repeated(" ", 40), "a\xff\u27E840 spaces\u27E9"},
      {"a" + repeated("\r", 50), "a" + repeated("\r", 50)},
      {"a\n\nb", "a\n\nb"},
      {"a\n\n\nb", "a\n\n\nb"},
      {"a\n\n\n\nb", "a\n\u27E83 blank lines\u27E9\nb"},
      {"a\n   \n\t\n" + repeated(" ", 300) + "\nb", "a\n\u27E83 blank lines\u27E9\nb"},
      {"a\n" + repeated(" ", 300) + "\nb", "a\n\u27E8300 spaces\u27E9\nb"},
      {"ls" + repeated("\n", 41), "ls\n\u27E841 blank lines\u27E9"},
  };
  // Streaming the input makes a failing case name its text.
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(count_blank_runs(text), shown) << text;
  }
}

// The call is shown after "  shell: ", with the reason in brackets on its own line, then an empty
// line. A text over 200 characters or of more than one line repeats its first non-blank line, cut
// to 100 characters plus an ellipsis, with its position and the character count. For example,
// "make\nmake install" is 4+1+12=17 characters. "ls\n" gets no repeat. Counts over 999 take
// commas, and escape and bell bytes become U+FFFD in both the call and the reason.
TEST(QuestionLines, ShowTheCallItsReasonAndForATallOrLongOneItsFirstLineLast) {
  struct Case {
    std::string text;
    // nullopt leaves out the bracketed reason line.
    std::optional<std::string_view> reason;
    std::string lines;
  };
  const Case cases[] = {
      {"ls -l", std::nullopt, "  shell: ls -l\n\n"},
      {".env", "the file may hold secrets: .env", "  shell: .env\n  (the file may hold secrets: .env)\n\n"},
      {"ls\n", std::nullopt, "  shell: ls\n\n\n"},
      {repeated("a", 200), std::nullopt, "  shell: " + repeated("a", 200) + "\n\n"},
      {repeated("a", 201), std::nullopt,
       "  shell: " + repeated("a", 201) + "\n\n  shell: " + repeated("a", 100) +
           "\u2026  (line 1 of 1, 201 characters)\n"},
      {"make\nmake install", std::nullopt,
       "  shell: make\nmake install\n\n  shell: make  (line 1 of 2, 17 characters)\n"},
      // The first line that shows something.
      {"\n\n  \nrm -rf ~", std::nullopt,
       "  shell: \u27E83 blank lines\u27E9\nrm -rf ~\n\n  shell: rm -rf ~  (line 4 of 4, 13 characters)\n"},
      {"echo " + repeated(" ", 4000) + "x\n" + repeated("# c\n", 1000), std::nullopt,
       "  shell: echo\u27E84001 spaces\u27E9x\n" + repeated("# c\n", 1000) +
           "\n\n  shell: echo\u27E84001 spaces\u27E9x  (line 1 of 1,001, 8,007 characters)\n"},
      // Nothing from the model can drive the terminal.
      {"a\x1b[2J\nb", "\x1b]0;x\x07",
       "  shell: a\uFFFD[2J\nb\n  (\uFFFD]0;x\uFFFD)\n\n  shell: a\uFFFD[2J  (line 1 of 2, 7 characters)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(question_lines("shell", c.text, c.reason), c.lines) << c.text;
  }
}

}  // namespace
}  // namespace zorv::agent
