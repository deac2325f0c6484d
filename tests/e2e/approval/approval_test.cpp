// Tool-call approval questions answered on a real pseudo-terminal through the test-only
// approval driver, which runs scripted calls that share one run's settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Enter takes the highlighted choice, which is Yes when the question opens. The menu order is Yes,
// No, Edit, Always.
constexpr std::string_view kYes = "\r";
// One Down arrow (ESC [ B) then Enter picks No.
constexpr std::string_view kNo = "\x1b[B\r";
// Two Down arrows then Enter picks Edit.
constexpr std::string_view kEdit = "\x1b[B\x1b[B\r";
// One Up arrow (ESC [ A) from Yes reaches Always, the last of the four choices, then Enter picks
// it.
constexpr std::string_view kAlways = "\x1b[A\r";

// Builds the driver's environment from LANG plus PATH when PATH is set. Tests that need more, such
// as CI, add to the returned map.
std::map<std::string, std::string> driver_env() {
  std::map<std::string, std::string> env{{"LANG", "C.UTF-8"}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  return env;
}

// Counts non-overlapping matches, because each search resumes after the previous match; "aaaa"
// with part "aa" counts 2.
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// Waits until `part` has appeared `n` times on the screen.
bool wait_for_nth(PtySession& session, std::string_view part, std::size_t n) {
  // Ten seconds in total, however many polls that takes.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Earlier questions stay in the text, so the count has to reach `n` before the n-th question can
  // be told apart from them.
  while (count_of(session.text(), part) < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    session.wait_for("\x01 never shown", 50ms);  // reads what has arrived meanwhile
  }
  return true;
}

// The result of one driver run.
struct Driven {
  std::string text;  // the terminal as the user saw it, escape sequences removed
  // The output as received, escape sequences included, so tests can check which control bytes
  // reached the terminal.
  std::string raw;
  // The exit status from `wait_exit`; it stays -1 until that is set.
  int status = -1;
};

// Runs `script`; for the n-th question "Allow?" types answers[n] once that question is drawn,
// and for each "Edit command" line types the next of `edits`.
Driven drive(const json& script, const std::vector<std::string_view>& answers,
             const std::vector<std::string_view>& edits = {}, std::map<std::string, std::string> env = driver_env(),
             std::vector<std::string> args = {}) {
  // The script JSON always goes last, after any extra driver flags passed in `args`.
  args.push_back(script.dump());
  PtySession session(APPROVAL_DRIVER_PATH, args, env, "");
  std::size_t edit = 0;
  // Each answer waits for its own question to appear, so keys are never typed into a question that
  // is not yet drawn.
  for (std::size_t n = 0; n < answers.size(); ++n) {
    EXPECT_TRUE(wait_for_nth(session, "Allow?", n + 1)) << session.text();
    session.send(answers[n]);
    // An edit line is sent only after an Edit answer, and only while unused lines remain in
    // `edits`.
    if (answers[n] == kEdit && edit < edits.size()) {
      // Waits for the edit-th prompt counting from one, for the same reason the answers wait for
      // the n-th "Allow?".
      EXPECT_TRUE(wait_for_nth(session, "Edit command: ", edit + 1)) << session.text();
      session.send(edits[edit++]);
    }
  }
  // The driver is expected to exit by itself once all answers have been typed.
  const int status = session.wait_exit();
  return {session.text(), session.raw_output(), status};
}

// Builds one scripted call. `permission` is left out when null; otherwise it is either a mode
// string such as "ask_once" or an object with `blacklist` and `mode`.
json call(const std::string& tool, const json& arguments, const json& permission = json()) {
  json c = {{"tool", tool}, {"arguments", arguments}};
  if (!permission.is_null()) c["permission"] = permission;
  return c;
}

// `detail` turns on the "[zorv] tool: target" status lines. The first test passes false and checks
// that no such line appears.
json script(std::vector<json> calls, bool detail = true) {
  return {{"config", {{"detail", detail}}}, {"calls", std::move(calls)}};
}

// With `plan_mode` set, a call to the `ask` tool is refused instead of being approved, even after
// Always.
json in_plan_run(json s) {
  s["config"]["plan_mode"] = true;
  return s;
}

// Sets the shown target explicitly. The "my_tool" case shows "t", and an edit of it produces
// command "t2".
json with_target(json c, const std::string& target) {
  c["target"] = target;
  return c;
}

bool has(const Driven& run, std::string_view part) { return run.text.find(part) != std::string::npos; }

TEST(ApprovalQuestion, ShowsTheCallAndTheFourChoices) {
  const Driven run = drive(script({call("shell", {{"command", "ls -l"}})}, false), {kYes});
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_TRUE(has(run, "\n[zorv] AI wants to execute:\n\n  shell: ls -l\n\nAllow?\n> Yes\n  No\n  Edit\n"
                       "  Always (approve all for this session)\n"))
      << run.text;
  EXPECT_TRUE(has(run, "outcome 1: approved {\"command\":\"ls -l\"}\n")) << run.text;
  // Without --detail there is no status line.
  EXPECT_FALSE(has(run, "[zorv] shell: ls -l")) << run.text;
}

// One row of the table-driven answer test.
struct AnswerCase {
  const char* name;
  json script;
  std::vector<std::string_view> answers;
  std::vector<std::string_view> edits;
  // Each piece must appear after the one before it, but not necessarily right after it.
  std::vector<std::string> expected;  // in this order on the screen
  // The exact number of "Allow?" questions expected. The ask_once case makes four calls but asks
  // only twice.
  std::size_t questions;
};

std::vector<AnswerCase> answer_cases() {
  // Shared argument objects, used by several cases.
  const json ls = {{"command", "ls"}};
  const json pwd = {{"command", "pwd"}};
  return {
      {"yes",
       script({call("shell", ls)}),
       {kYes},
       {},
       {"[zorv] shell: ls  \u2713\n", "outcome 1: approved {\"command\":\"ls\"}\n", "auto_approve: no\nask_once:\n"},
       1},
      {"no",
       script({call("shell", ls)}),
       {kNo},
       {},
       {"[zorv] shell: ls  \u2717 (user denied)\n", "outcome 1: refused Denied by user.\n", "ask_once:\n"},
       1},
      {"escape counts as no",
       script({call("shell", ls)}),
       {"\x1b"},
       {},
       {"[zorv] shell: ls  \u2717 (user denied)\n", "outcome 1: refused Denied by user.\n"},
       1},
      {"ask asks every time",
       script({call("shell", ls), call("shell", pwd)}),
       {kYes, kYes},
       {},
       {"outcome 1: approved", "outcome 2: approved", "ask_once:\n"},
       2},
      {"ask_once answered yes, then no for another tool, each remembered",
       script({call("shell", ls, "ask_once"), call("file_write", {{"path", "a"}}, "ask_once"),
               call("shell", pwd, "ask_once"), call("file_write", {{"path", "b"}}, "ask_once")}),
       {kYes, kNo},
       {},
       {"outcome 1: approved {\"command\":\"ls\"}\n", "outcome 2: refused Denied by user.\n",
        "[zorv] shell: pwd  \u2713\n", "outcome 3: approved {\"command\":\"pwd\"}\n",
        "[zorv] file_write: b  \u2717 (previously denied)\n", "outcome 4: refused Denied: previously denied\n",
        "ask_once: file_write=no shell=yes\n"},
       2},
      {"a policy whose mode is ask_once asks every time",
       script({call("shell", ls, {{"blacklist", {"rm"}}, {"mode", "ask_once"}}),
               call("shell", pwd, {{"blacklist", {"rm"}}, {"mode", "ask_once"}})}),
       {kYes, kYes},
       {},
       {"outcome 1: approved", "outcome 2: approved", "ask_once:\n"},
       2},
      {"a policy with only a blacklist asks for what it lets through",
       script({call("shell", {{"command", "rm -rf /"}}, {{"blacklist", {"rm"}}}),
               call("shell", ls, {{"blacklist", {"rm"}}})}),
       {kNo},
       {},
       {"outcome 1: refused Denied: matched blacklist pattern: rm\n", "outcome 2: refused Denied by user.\n"},
       1},
      {"always approves the rest of the run, but not a denied tool nor the ask tool",
       in_plan_run(script({call("shell", ls, "ask_once"), call("file_write", {{"path", "a"}}, "ask"),
                           call("shell", {{"command", "rm -rf x"}}, {{"blacklist", {"rm"}}}),
                           call("git_operations", {{"operation", "push"}}, "deny"), call("ask", {{"question", "Q"}})})),
       {kAlways},
       {},
       {"[zorv] Auto-approving all remaining tool calls this session.\n[zorv] shell: ls  \u2713\n",
        "outcome 1: approved", "outcome 2: approved", "outcome 3: approved",
        "outcome 4: refused Denied: tool is disabled\n", "outcome 5: refused The ask tool is only available via",
        "auto_approve: yes\nask_once:\n"},
       1},
      {"edit replaces the query of web_search and is not checked again",
       script({call("web_search", {{"query", "old"}, {"max_results", 3}}, {{"blacklist", {"new"}}})}),
       {kEdit},
       {"\x7f\x7f\x7fnew\r"},
       {"Edit command: old", "[zorv] web_search: new  \u2713 (edited)\n",
        "outcome 1: approved {\"max_results\":3,\"query\":\"new\"}\n", "ask_once:\n"},
       1},
      {"edit of an ask_once tool records nothing",
       script({call("shell", ls, "ask_once"), call("shell", ls, "ask_once")}),
       {kEdit, kYes},
       {" -a\r"},
       {"outcome 1: approved {\"command\":\"ls -a\"}\n", "outcome 2: approved {\"command\":\"ls\"}\n",
        "ask_once: shell=yes\n"},
       2},
      {"edit of null arguments makes an object",
       script({call("file_read", nullptr, "ask")}),
       {kEdit},
       {"x.txt\r"},
       {"Edit command: x.txt\n", "outcome 1: approved {\"path\":\"x.txt\"}\n"},
       1},
      {"edit of another tool sets command",
       script({with_target(call("my_tool", {{"a", 1}}, "ask"), "t")}),
       {kEdit},
       {"2\r"},
       {"  my_tool: t\n", "outcome 1: approved {\"a\":1,\"command\":\"t2\"}\n"},
       1},
      {"edit of arguments that are no object is refused at once",
       script({with_target(call("shell", json::array({"ls", "-l"})), "ls")}),
       {kEdit},
       {},
       {"[zorv] shell: ls  \u2717 (the arguments are not a JSON object, so they cannot be edited)\n",
        "outcome 1: refused Denied: the arguments are not a JSON object, so they cannot be edited\n"},
       1},
  };
}

// SCOPED_TRACE tags every failure with the case name, because all cases run inside one test.
TEST(ApprovalQuestion, AnswersDecideTheCallAndAreRememberedAsTheSettingSays) {
  for (const AnswerCase& c : answer_cases()) {
    SCOPED_TRACE(c.name);
    const Driven run = drive(c.script, c.answers, c.edits);
    EXPECT_EQ(run.status, 0) << run.text;
    // `at` moves past each match, so every later piece is searched for only after the earlier
    // ones. After a miss, `at` stays where it was, so the remaining pieces are still checked.
    std::size_t at = 0;
    for (const std::string& part : c.expected) {
      const std::size_t found = run.text.find(part, at);
      EXPECT_NE(found, std::string::npos) << "missing in order: " << part << "\n" << run.text;
      if (found != std::string::npos) at = found + part.size();
    }
    EXPECT_EQ(count_of(run.text, "Allow?"), c.questions) << run.text;
    // When a case types no edit line, no edit prompt may appear at all.
    if (c.edits.empty()) {
      EXPECT_EQ(count_of(run.text, "Edit command"), 0u) << run.text;
    }
  }
}

// The command carries a window-title sequence ended by BEL, a clear-screen sequence and a carriage
// return.
TEST(ApprovalQuestion, TheShownTargetCannotControlTheTerminal) {
  const std::string command = "echo hi\x1b]0;pwned\x07\x1b[2J\r";
  const Driven run = drive(script({call("shell", {{"command", command}})}), {kYes});
  EXPECT_EQ(run.status, 0) << run.text;
  // None of these sequences may reach the terminal as they are.
  EXPECT_EQ(run.raw.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(run.raw.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(run.raw.find('\x07'), std::string::npos);
  // Each control byte (ESC, BEL, ESC, CR) is shown as U+FFFD, while the printable characters
  // around them are left as they are.
  EXPECT_TRUE(has(run, "  shell: echo hi\uFFFD]0;pwned\uFFFD\uFFFD[2J\uFFFD\n\nAllow?")) << run.text;
  EXPECT_TRUE(has(run, "[zorv] shell: echo hi\uFFFD]0;pwned\uFFFD\uFFFD[2J\uFFFD  \u2713\n")) << run.text;
  // What goes on to the tool is what the model sent.
  EXPECT_TRUE(has(run, "outcome 1: approved {\"command\":\"echo hi\\u001b]0;pwned\\u0007\\u001b[2J\\r\"}\n"))
      << run.text;
}

TEST(ApprovalQuestion, AMultiLineCommandIsShownOnItsLinesAndItsStatusOnOne) {
  // "cd x\nmake" is 4 + 1 + 4 = 9 characters long, which gives the "9 characters" in the summary
  // line.
  const Driven run = drive(script({call("shell", {{"command", "cd x\nmake"}})}), {kYes});
  // Its first line comes again right above the prompt, with the size of the whole.
  EXPECT_TRUE(has(run, "  shell: cd x\nmake\n\n  shell: cd x  (line 1 of 2, 9 characters)\nAllow?")) << run.text;
  // On the status line, the newline is shown as U+21B5.
  EXPECT_TRUE(has(run, "[zorv] shell: cd x\u21B5make  \u2713\n")) << run.text;
}

TEST(ApprovalQuestion, IsNotAskedWhenCiIsSet) {
  auto env = driver_env();
  // CI is given an empty value, and the test still expects no question to be asked.
  env["CI"] = "";
  // No answers are typed, because no question should ever be drawn.
  const Driven run = drive(script({call("shell", {{"command", "ls"}})}), {}, {}, env);
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_FALSE(has(run, "Allow?")) << run.text;
  EXPECT_TRUE(has(run, "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n")) << run.text;
  EXPECT_TRUE(has(run, "outcome 1: refused Denied: non-interactive mode. Use --yes to auto-approve.\n")) << run.text;
}

// `--no-controlling-terminal` makes the prompt fail, and `--stderr-to` sends stderr to a file so
// the test can read it.
TEST(ApprovalQuestion, APromptThatFailsEndsTheCallWithItsError) {
  TempDir dir;
  const auto errors = dir.path() / "stderr";
  const Driven run = drive(script({call("shell", {{"command", "ls"}}), call("file_read", {{"path", "a"}})}), {}, {},
                           driver_env(), {"--no-controlling-terminal", "--stderr-to", errors.string()});
  EXPECT_EQ(run.status, 0) << run.text;
  // The first call ends with the prompt's error. The second call, a file read, gets no question in
  // this run, as its outcome shows.
  EXPECT_TRUE(has(run, "outcome 1: error terminal error")) << run.text;
  // The run's other calls are the caller's business; approval itself keeps working.
  EXPECT_TRUE(has(run, "outcome 2: approved {\"path\":\"a\"}\n")) << run.text;
  // The question's heading was still written, to stderr, before the prompt failed.
  EXPECT_NE(read_file(errors).find("[zorv] AI wants to execute:"), std::string::npos);
}

}  // namespace
}  // namespace zorv::test
