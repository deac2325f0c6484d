// The terminal prompts driven on a real pseudo-terminal through the test-only prompt driver.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

std::map<std::string, std::string> driver_env() {
  std::map<std::string, std::string> env{{"LANG", "C.UTF-8"}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  return env;
}

struct Driven {
  std::string text;  // the terminal as the user saw it, escape sequences removed
  std::string raw;
  int status = -1;
};

// Starts the driver with `args`, waits for `ready` on the screen, types each of `keys` and
// waits for the program to end.
Driven drive(const std::vector<std::string>& args, std::string_view ready, const std::vector<std::string_view>& keys) {
  PtySession session(PROMPT_DRIVER_PATH, args, driver_env(), "");
  EXPECT_TRUE(session.wait_for(ready)) << session.text();
  for (const std::string_view key : keys) session.send(key);
  const int status = session.wait_exit();
  return {session.text(), session.raw_output(), status};
}

// The part of the screen before the driver's report, i.e. what the prompt drew.
std::string prompt_part(const std::string& text) { return text.substr(0, text.find("result:")); }

struct SelectCase {
  const char* name;
  std::string initial;
  std::vector<std::string_view> keys;
  std::string expected;
};

TEST(SelectItem, KeysMoveAndChooseOrCancel) {
  using namespace keys;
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
  EXPECT_EQ(run.raw.find("\x1b]0;"), std::string::npos);
  EXPECT_NE(run.text.find("result: 0"), std::string::npos);
}

TEST(SelectItem, LongListScrollsWithinTheScreen) {
  std::vector<std::string> args{"select", "Many", "0"};
  for (int i = 0; i < 60; ++i) args.push_back("item " + std::to_string(i));
  PtySession session(PROMPT_DRIVER_PATH, args, driver_env(), "");
  // The screen has 40 rows: the title, 38 items and the cursor line fit; the rest scrolls in.
  ASSERT_TRUE(session.wait_for("item 37")) << session.text();
  EXPECT_EQ(session.text().find("item 38"), std::string::npos) << session.text();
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
  const std::vector<Case> cases = {
      {"enter takes yes", "yes", {kEnter}, "result: yes"},
      {"enter takes no", "no", {kEnter}, "result: no"},
      {"n overrides a yes default", "yes", {"n"}, "result: no"},
      {"Y overrides a no default", "no", {"Y"}, "result: yes"},
      {"other keys wait for an answer", "no", {"x", kEscape, "y"}, "result: yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hint = c.default_answer == "yes" ? "[Y/n]" : "[y/N]";
    const Driven run = drive({"confirm", "Execute this task?", c.default_answer}, hint, c.keys);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("Execute this task? " + hint), std::string::npos) << run.text;
    EXPECT_NE(run.text.find(c.expected + "\n"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("terminal restored: yes"), std::string::npos) << run.text;
  }
}

TEST(Confirm, KeysTypedAheadReachTheNextPrompt) {
  // Both answers arrive in one burst while the first question is shown.
  const Driven run = drive({"confirm-twice", "Again?"}, "[Y/n]", {"yn"});
  EXPECT_EQ(run.status, 0) << run.text;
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
  const std::vector<Case> cases = {
      {"enter keeps the initial text", "gpt-4o", {kEnter}, "result: [gpt-4o]"},
      {"backspace removes a whole multi-byte character", "café", {kBackspace, "e", kEnter}, "result: [cafe]"},
      {"typed multi-byte characters", "", {"日本", kBackspace, "語", kEnter}, "result: [日語]"},
      {"backspace on empty input is harmless", "", {kBackspace, "a", kEnter}, "result: [a]"},
      {"arrows and escape do not insert text", "ab", {kUp, kEscape, "c", kEnter}, "result: [abc]"},
      {"empty answer", "x", {kBackspace, kEnter}, "result: []"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Driven run = drive({"text", "Default model", c.initial}, "Default model: " + c.initial, c.keys);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find(c.expected + "\n"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("terminal restored: yes"), std::string::npos) << run.text;
  }
}

TEST(InputText, LongTextWrapsAndIsRedrawnFromItsFirstRow) {
  // 130 characters after the label wrap on the 120-column screen; the redraw after Backspace
  // must move up one row before clearing, or the first row would be drawn twice.
  const std::string initial(130, 'x');
  const Driven run = drive({"text", "Edit command", initial}, initial, {keys::kBackspace, keys::kEnter});
  EXPECT_NE(run.raw.find("\x1b[1A\r\x1b[J"), std::string::npos);
  EXPECT_NE(run.text.find("result: [" + std::string(129, 'x') + "]"), std::string::npos);
}

TEST(InputSecret, NothingTypedIsShown) {
  const Driven run = drive({"secret", "API key"}, "API key: ", {"sk-s3cr3t", keys::kBackspace, "T", keys::kEnter});
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_NE(run.text.find("result: [sk-s3cr3T]"), std::string::npos) << run.text;
  EXPECT_EQ(prompt_part(run.text).find("s3cr3"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("terminal restored: yes"), std::string::npos) << run.text;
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
    const Driven run = drive(c.args, c.ready, {"z", keys::kCtrlC});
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
  const std::size_t at = text.find("child: ");
  ASSERT_NE(at, std::string::npos) << text;
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stoi(text.substr(at + 7))), SIGTERM), 0);
  EXPECT_EQ(session.wait_exit(), 143) << session.text();
  EXPECT_NE(session.text().find("terminal restored: yes"), std::string::npos) << session.text();
  // The cursor hidden by the list is shown again.
  EXPECT_LT(session.raw_output().find("\x1b[?25l"), session.raw_output().rfind("\x1b[?25h"));
}

TEST(Prompts, DrawOnStandardErrorAndLeaveStandardOutputToTheAnswer) {
  TempDir dir;
  const auto out = dir.path() / "stdout.txt";
  const Driven run = drive({"--stdout-to", out.string(), "select", "Pick", "0", "a", "b"}, "> a",
                           {keys::kDown, keys::kEnter});
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(read_file(out), "result: 1\n");
}

TEST(Prompts, FailWithTerminalErrorWithoutATerminal) {
  const std::vector<std::vector<std::string>> cases = {
      {"select", "Pick", "0", "a"}, {"confirm", "Sure?", "yes"}, {"text", "Name", ""}, {"secret", "Key"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    RunSpec invocation;
    invocation.stdin_text = "y\n";
    const ProcessResult result = run_process(PROMPT_DRIVER_PATH, args, driver_env(), invocation);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("error: terminal error | standard input is not a terminal"), std::string::npos)
        << result.out;
  }
}

TEST(FollowUp, ChoiceListFromTheReplyArguments) {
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
  const std::string reply = R"({"state":"proceeding","description":"","arguments":{"options":["x","y"]}})";
  const Driven run = drive({"follow-up", reply}, "> x", {keys::kEscape});
  EXPECT_EQ(run.status, 1) << run.text;
  EXPECT_NE(run.text.find("Additional input is required to continue.\n"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("error: Cancelled follow-up input."), std::string::npos) << run.text;
}

TEST(FollowUp, FreeTextWhenNoStringOptions) {
  const std::string reply = R"({"state":"proceeding","description":"Name?","arguments":{"options":[1,2]}})";
  const Driven run = drive({"follow-up", reply}, "Name?: ", {"Ada", keys::kEnter});
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_NE(run.text.find("answer: [Ada]"), std::string::npos) << run.text;
}

}  // namespace
}  // namespace zorv::test
