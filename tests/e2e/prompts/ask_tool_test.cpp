// The ask tool's question on a real terminal, through the prompt driver.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

// Drives the prompt driver's "ask-tool" mode on a pseudo-terminal and checks the report lines it
// prints after each question. ask_env gives every run the same small environment: a C.UTF-8 locale
// and, only when the caller has one, the caller's PATH. Each table case waits for its ready text
// before typing, so the keys reach a list that is already drawn. The tests match the driver's
// report lines ("result: [...]", "terminal restored: yes", "error: ...", "exit: N") rather than
// the prompt's own drawing.
std::map<std::string, std::string> ask_env() {
  std::map<std::string, std::string> env{{"LANG", "C.UTF-8"}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  return env;
}

// One ask-tool run: the JSON arguments passed as a single command-line argument, the text that
// shows the list is drawn, the keys typed, and the report line expected.
struct AskCase {
  const char* name;
  std::string arguments;
  std::string ready; // the last option drawn: the list is ready for keys
  std::vector<std::string_view> keys;
  std::string result; // the driver's report line
};

TEST(AskTool, TheChosenOptionIsTheResult) {
  using namespace keys;
  // In the second case the number 3 is not drawn as an option, so two Downs go from "a.txt" past
  // "b.txt" to "c d". The duplicates case waits for "same\n  same", which shows both lines with
  // only the first one marked.
  const std::vector<AskCase> cases = {
      {"the first option is preselected",
       R"({"question":"Which file?","options":["a.txt","b.txt"]})",
       "b.txt",
       {kEnter},
       "result: [a.txt]"},
      {"the text is returned without its index",
       R"({"question":"Which file?","options":["a.txt","b.txt",3,"c d"]})",
       "c d",
       {kDown, kDown, kEnter},
       "result: [c d]"},
      {"duplicates are both shown and give the same text",
       R"({"question":"Again?","options":["same","same"]})",
       "same\n  same",
       {kDown, kEnter},
       "result: [same]"},
      {"escape cancels without an error",
       R"({"question":"Which file?","options":["a.txt","b.txt"]})",
       "b.txt",
       {kEscape},
       "result: [User cancelled the selection.]"},
      {"so does q",
       R"({"question":"Which file?","options":["a.txt","b.txt"]})",
       "b.txt",
       {"q"},
       "result: [User cancelled the selection.]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session(PROMPT_DRIVER_PATH, {"ask-tool", c.arguments}, ask_env(), "");
    ASSERT_TRUE(session.wait_for(c.ready)) << session.text();
    for (auto key : c.keys)
      session.send(key);
    EXPECT_EQ(session.wait_exit(), 0) << session.text();
    // Appending "\n" anchors the match to the end of the report line, so a longer result that only
    // starts with the same text does not pass.
    EXPECT_NE(session.text().find(c.result + "\n"), std::string::npos) << session.text();
    EXPECT_NE(session.text().find("terminal restored: yes"), std::string::npos) << session.text();
  }
}

TEST(AskTool, ShowsTheQuestionAfterABlankLine) {
  PtySession session(PROMPT_DRIVER_PATH, {"ask-tool", R"({"question":"Pick \u001b[31mone","options":["x","y"]})"},
                     ask_env(), "");
  ASSERT_TRUE(session.wait_for("y")) << session.text();
  session.send(keys::kEnter);
  EXPECT_EQ(session.wait_exit(), 0);
  // The model's text cannot colour or move anything on the terminal.
  EXPECT_EQ(session.raw_output().find("\x1b[31m"), std::string::npos);
  const std::string text = session.text();
  const auto question = text.find("Pick");
  ASSERT_NE(question, std::string::npos) << text;
  // The two characters before "Pick" must both be line feeds, so the line just above the question
  // is empty.
  EXPECT_EQ(text.substr(question - 2, 2), "\n\n") << text;
}

TEST(AskTool, WithoutATerminalTheCallFails) {
  RunSpec invocation;
  // run_process starts the driver without a pseudo-terminal, so ask-tool reports a terminal error
  // and exit 1 as lines on standard output.
  const auto result =
      run_process(PROMPT_DRIVER_PATH, {"ask-tool", R"({"question":"Q","options":["a","b"]})"}, ask_env(), invocation);
  EXPECT_NE(result.out.find("error: terminal error"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("exit: 1"), std::string::npos) << result.out;
}

} // namespace
} // namespace zorv::test
