// `zorv ... 2>log` at a terminal: the questions are asked on the controlling terminal, while
// what zorv reports on standard error still goes to the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/prompts/zorv_on_terminal.h"

namespace zorv::test {
namespace {

TEST(ControllingTerminal, QuestionsAreAnsweredWhenStandardErrorGoesToALog) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<ScriptedStep> model;
    // Texts to wait for and the keys that answer them.
    std::vector<std::pair<std::string, std::string>> steps;
  };
  const std::string done = R"({"state":"success","output":"all done"})";
  const std::vector<Case> cases = {
      {"tool approval",
       {"run it"},
       {call("c1", "shell", {{"command", "echo from-the-tool"}}), say(done)},
       {{"AI wants to execute", ""}, {"Allow?", "\r"}}},
      {"plan list, argument and confirmation",
       {"plan", "review.md"},
       {say(done)},
       {{"(cancel)", "\r"}, {"Enter value for 'filename': ", "a.txt\r"}, {"Execute this task? [Y/n]", "\r"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZorvOnTerminal zorv(c.model, c.args, "stderr.log");
    PtySession& session = zorv.session();
    const auto log = [&] { return read_file(zorv.work() / "stderr.log"); };
    for (const auto& [text, keys] : c.steps) {
      ASSERT_TRUE(session.expect(text)) << session.text() << "\nlog:\n" << log();
      session.send(keys);
    }
    EXPECT_EQ(session.wait_exit(), 0) << session.text() << "\nlog:\n" << log();
    EXPECT_NE(session.text().find("all done"), std::string::npos) << session.text();
    EXPECT_EQ(log().find("terminal error"), std::string::npos) << log();
    // The question is on the terminal, not in the log.
    EXPECT_EQ(log().find("Allow?"), std::string::npos) << log();
    EXPECT_EQ(log().find("AI wants to execute"), std::string::npos) << log();
    EXPECT_TRUE(same_settings(session.current_settings(), session.initial_settings()));
  }
}

} // namespace
} // namespace zorv::test
