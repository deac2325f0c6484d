// Escape leaves each of zorv's questions with the effect of leaving the list in that place.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/prompts/zorv_on_terminal.h"

namespace zorv::test {
namespace {

// Runs zorv on a pseudo-terminal, answers each question that leads up to the one under test, and
// presses Escape at that question. Each step waits for its prompt text with expect before sending
// keys. The test then checks the exit status, the screen text after the last expectation, how many
// requests reached the scripted model and, where a case gives one, a text in the last request.
// Every case also checks that new.md was not written and that the terminal settings match those
// from before the run.
TEST(Escape, LeavesEachQuestionAsTheListInItsPlaceDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<ScriptedStep> model;
    std::vector<std::pair<std::string, std::string>> steps; // text to wait for, keys
    std::string expected;                                   // on the screen afterwards
    std::size_t requests;                                   // sent to the model
    std::string model_was_told = {};                        // in the last request
  };
  const std::string done = R"({"state":"success","output":"all done"})";
  // Kept as a std::string so it can be joined to typed text, as in "a" + esc.
  const std::string esc(keys::kEscape);
  // The three cancelling cases expect 0 requests: the model is never asked. In the edit case, Down
  // Down Enter at "Allow?" picks the third option. Typing "x" and then Escape leaves the edit, so
  // a second request carries "Denied by user." to the model.
  const std::vector<Case> cases = {
      {"plan argument cancels the plan",
       {"plan", "review.md"},
       {say(done)},
       {{"(cancel)", "\r"}, {"Enter value for 'filename': ", "a" + esc}},
       "Cancelled.\n",
       0},
      {"plan confirmation cancels the plan",
       {"plan", "greet.md"},
       {say(done)},
       {{"(cancel)", "\r"}, {"Execute this task? [Y/n]", esc}},
       "Cancelled.\n",
       0},
      {"create writes nothing",
       {"create", "new.md"},
       {},
       {{"Task name (H1 heading): ", "T\r"}, {"Task description / prompt: ", esc}},
       "Cancelled.\n",
       0},
      {"editing a command denies the call",
       {"run it"},
       {call("c1", "shell", {{"command", "echo hi"}}), say(done)},
       {{"Allow?", "\x1b[B\x1b[B\r"}, {"Edit command: echo hi", "x" + esc}},
       "all done",
       2,
       "Denied by user."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZorvOnTerminal zorv(c.model, c.args);
    PtySession& session = zorv.session();
    for (const auto& [text, keys] : c.steps) {
      ASSERT_TRUE(session.expect(text)) << session.text();
      session.send(keys);
    }
    EXPECT_EQ(session.wait_exit(), 0) << session.text();
    // text_since_expect limits the search to output after the last matched prompt, so a
    // "Cancelled." printed earlier would not count.
    EXPECT_NE(session.text_since_expect().find(c.expected), std::string::npos) << session.text();
    const auto requests = zorv.model().requests();
    EXPECT_EQ(requests.size(), c.requests);
    // This is checked only when a case names a text and at least one request was made; otherwise
    // back() would have no element to read.
    if (!c.model_was_told.empty() && !requests.empty()) {
      EXPECT_NE(requests.back().body.find(c.model_was_told), std::string::npos) << requests.back().body;
    }
    // This is checked in every case, although only the create case would write new.md.
    EXPECT_FALSE(std::filesystem::exists(zorv.work() / "new.md"));
    EXPECT_TRUE(same_settings(session.current_settings(), session.initial_settings()));
  }
}

} // namespace
} // namespace zorv::test
