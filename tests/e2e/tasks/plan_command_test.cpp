// `zorv plan`: the preview, the choice of a task, the arguments, the final prompt and its
// confirmation, and the run that may ask follow-up questions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "task_test_env.h"

namespace zorv::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The expected preview of kReviewTask without its last line, which each test appends: file model
// and temperature, global args with '?' on optional ones, the main task's variables and first
// prompt lines indented by four spaces, then the sub-task names in brackets.
const std::string kReviewPreview = "=== Task Plan: review.md ===\n\n"
                                   "Model: file-model\n"
                                   "Temperature: 0.7\n"
                                   "Global args: filename, language?\n"
                                   "\n"
                                   "--- Main Task: Review code ---\n"
                                   "  Variables: filename, language\n"
                                   "  Preview:\n"
                                   "    Review {{filename}} written in {{language}}.\n"
                                   "\n"
                                   "--- Sub-tasks ---\n"
                                   "  [summary]\n"
                                   "  [fix]\n"
                                   "\n";

// Each test starts with review.md written in the temporary home.
class PlanCommand : public TaskFileTest {
protected:
  PlanCommand() { write_task("review.md", kReviewTask); }

  // Waits for `text`, then types `keys`.
  static void answer(PtySession& session, std::string_view text, std::initializer_list<std::string_view> keys) {
    // The ASSERT returns only from this helper; the test goes on and fails at its next
    // expectation.
    ASSERT_TRUE(session.wait_for(text)) << "waiting for " << text << " in:\n" << session.text();
    for (auto key : keys)
      session.send(key);
  }
};

TEST_F(PlanCommand, OutsideATerminalPrintsThePreviewAndAHint) {
  const auto result = run({"plan", "review.md"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            kReviewPreview + "Non-interactive mode: use `zorv review.md [#subtask] [args...]` to execute.\n");
  EXPECT_EQ(result.err, "");
  // The shorthand word and a terminal with CI set behave the same, and nothing is sent.
  EXPECT_EQ(run({"plan", "review.md", "#fix", "x"}).out, result.out);
  auto env = environment();
  env["CI"] = "true";
  // A real terminal, but CI set to true still makes the run non-interactive.
  PtySession session(zorv_binary(), {"plan", "review.md"}, env, home_.home().string());
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_THAT(session.text(),
              EndsWith("Non-interactive mode: use `zorv review.md [#subtask] [args...]` to execute.\n"));
  // No run happened in any of the three invocations, so the model service received nothing.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(PlanCommand, PreviewEdgeCases) {
  struct Case {
    const char* name;
    std::string file;
    std::string preview;
  };
  const std::vector<Case> cases = {
      {"five lines are shown whole", "---\ntemperature: 1\n---\n# T\n1\n2\n\n4\n5",
       "=== Task Plan: t.md ===\n\nTemperature: 1\n\n--- Main Task: T ---\n  Preview:\n    1\n    2\n    \n    4\n    "
       "5\n\n"},
      {"a sixth line is cut", "# T\n1\n2\n3\n4\n5\n6",
       "=== Task Plan: t.md ===\n\n\n--- Main Task: T ---\n  Preview:\n    1\n    2\n    3\n    4\n    5\n    ...\n\n"},
      {"sub-tasks with variables and their own arguments, no main task",
       "## one\n---\nargs: [a, b?]\n---\nUse {{a}} and {{ c }}.\n## two\nplain",
       "=== Task Plan: t.md ===\n\n\n--- Sub-tasks ---\n  [one] (vars: a, c) (args: a, b?)\n  [two]\n\n"},
      {"an empty file", "", "=== Task Plan: t.md ===\n\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_task("t.md", c.file);
    const auto result = run({"plan", "t.md"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.preview + "Non-interactive mode: use `zorv t.md [#subtask] [args...]` to execute.\n");
  }
}

TEST_F(PlanCommand, MissingOrUnreadableFiles) {
  auto result = run({"plan", "nope.md"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Task file 'nope.md' not found.\n");
  EXPECT_EQ(result.out, "");
  home_.write("folder/x", "");
  result = run({"plan", "folder"});
  // A directory gets past the not-found check and fails when read, with the OS error under "Caused
  // by".
  EXPECT_EQ(result.err, "Error: Failed to read task file: folder\n\nCaused by:\n    Is a directory (os error 21)\n");
}

TEST_F(PlanCommand, ChooseASubTaskFillInArgumentsConfirmAndRun) {
  service_.reply(R"({"state":"success","output":"fixed"})");
  auto session = terminal({"plan", "review.md"});
  // The list order is (main task), #summary, #fix, (cancel), so two Downs select #fix.
  answer(*session, "(cancel)", {keys::kDown, keys::kDown, keys::kEnter});
  answer(*session, "Enter value for 'filename': ", {"a b.txt", keys::kEnter});
  answer(*session, "Execute this task?", {keys::kEnter});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();

  const std::string screen = session->text();
  EXPECT_THAT(screen,
              StartsWith(kReviewPreview + "Select a task to execute\n> (main task)\n  #summary\n  #fix\n  (cancel)\n"));
  // The final prompt is a focus line naming the sub-task followed by the whole task body,
  // including the other sub-task's front matter; the optional language was never asked and becomes
  // empty, giving "written in .".
  const std::string final_prompt =
      "[Focus on sub-task: fix]\n\n# Review code\nReview a b.txt written in .\n\n## summary\n---\nmodel: "
      "summary-model\n---\nSummarise the findings in three bullet points.\n\n## fix\nFix what you found.";
  EXPECT_THAT(screen, HasSubstr("\n=== Final Prompt ===\n" + final_prompt + "\n\nEstimated tokens: ~42\n"));
  EXPECT_THAT(screen, EndsWith("fixed\n"));
  // Language was optional and not asked for.
  EXPECT_THAT(screen, Not(HasSubstr("Enter value for 'language'")));

  ASSERT_EQ(service_.requests().size(), 1u);
  // #fix has no model of its own, so the file's model is used.
  EXPECT_EQ(service_.model(), "file-model");
  // The contract text is appended straight after the final prompt in the request.
  EXPECT_THAT(service_.prompt(), StartsWith(final_prompt + std::string(kContractStart)));
  // A plan run lets the model ask back.
  EXPECT_THAT(service_.prompt(), HasSubstr(R"("state": "success" | "fail" | "proceeding")"));
}

TEST_F(PlanCommand, MainTaskWithArgumentsFromTheCommandLine) {
  write_task("greet.md", "---\nargs: [name, tone?]\nmodel: greet-model\n---\n# Greet\nGreet {{name}}{{tone}}.");
  service_.reply(R"({"state":"success","output":"hi"})");
  // "Ann" fills the first argument; the optional tone is left empty, so "{{tone}}" disappears from
  // the prompt.
  auto session = terminal({"plan", "greet.md", "Ann"});
  // Enter on the first item picks the main task, so the prompt carries no focus line.
  answer(*session, "(cancel)", {keys::kEnter});
  answer(*session, "Execute this task?", {"y"});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  EXPECT_THAT(session->text(), HasSubstr("=== Final Prompt ===\n# Greet\nGreet Ann.\n\nEstimated tokens: ~5\n"));
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.model(), "greet-model");
  EXPECT_THAT(service_.prompt(), StartsWith("# Greet\nGreet Ann." + std::string(kContractStart)));
}

TEST_F(PlanCommand, AGivenSubTaskSkipsTheListUnchecked) {
  service_.reply(R"({"state":"success","output":"ok"})");
  // The sub-task name from --subtask is not checked against the file: the list is skipped and the
  // focus line names "nosuch" as given.
  auto session = terminal({"plan", "review.md", "--subtask", "nosuch", "x.txt"});
  answer(*session, "Execute this task?", {keys::kEnter});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  EXPECT_THAT(session->text(), Not(HasSubstr("Select a task")));
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_THAT(service_.prompt(), StartsWith("[Focus on sub-task: nosuch]\n\n# Review code\nReview x.txt written in ."));
  EXPECT_EQ(service_.model(), "file-model");
}

TEST_F(PlanCommand, CancellingSendsNothing) {
  struct Case {
    const char* name;
    std::vector<std::string_view> list_keys;
    std::vector<std::string_view> confirm_keys; // empty when the list already ends the command
  };
  // From the first item Up lands on (cancel), so the selection wraps around; Escape and q leave
  // the list directly, and the last case gets past the list only to answer no.
  const std::vector<Case> cases = {
      {"the cancel item", {keys::kUp, keys::kEnter}, {}},
      {"escape", {keys::kEscape}, {}},
      {"q", {"q"}, {}},
      {"no to the confirmation", {keys::kDown, keys::kEnter}, {"n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = terminal({"plan", "review.md", "x.txt"});
    ASSERT_TRUE(session->wait_for("(cancel)")) << session->text();
    for (auto key : c.list_keys)
      session->send(key);
    if (!c.confirm_keys.empty()) {
      ASSERT_TRUE(session->wait_for("Execute this task?")) << session->text();
      for (auto key : c.confirm_keys)
        session->send(key);
    }
    // Every way of cancelling exits with 0 and ends the screen with "Cancelled.".
    EXPECT_EQ(session->wait_exit(), 0) << session->text();
    EXPECT_THAT(session->text(), EndsWith("Cancelled.\n"));
  }
  // Checked once after all cases, since the service keeps requests across the sessions of one
  // test.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(PlanCommand, OnlySubTasksAreOffered) {
  write_task("subs.md", "## one\nfirst\n## two\nsecond\n");
  service_.reply(R"({"state":"success","output":"ok"})");
  auto session = terminal({"plan", "subs.md"});
  // Without an H1 there is no main-task item, so the list starts at #one and one Down picks #two.
  answer(*session, "(cancel)", {keys::kDown, keys::kEnter});
  answer(*session, "Execute this task?", {keys::kEnter});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  EXPECT_THAT(session->text(), HasSubstr("Select a task to execute\n> #one\n  #two\n  (cancel)\n"));
  EXPECT_THAT(service_.prompt(), StartsWith("[Focus on sub-task: two]\n\n## one\nfirst\n## two\nsecond"));
}

// A proceeding reply in a plan run asks the user, and the answer goes into the next request.
TEST_F(PlanCommand, FollowUpQuestionsReachTheModel) {
  // Replies are served in order: a question with choices shown as a list, a question given as the
  // plain arguments string, then the end.
  service_.reply(
      R"({"state":"proceeding","description":"Which file?","arguments":{"question":"Pick one","choices":["a.txt","b.txt"]}})");
  service_.reply(R"({"state":"proceeding","arguments":"Any notes?"})");
  service_.reply(R"({"state":"success","output":"all done"})");
  auto session = terminal({"plan", "review.md", "#summary", "x.txt"});
  answer(*session, "Execute this task?", {keys::kEnter});
  // One Down in the choices picks b.txt.
  answer(*session, "Pick one", {keys::kDown, keys::kEnter});
  // The typed answer is trimmed before it is sent on.
  answer(*session, "Any notes?", {"  keep it short ", keys::kEnter});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  // The reply's description is printed in cyan above the question.
  EXPECT_THAT(session->raw_output(), HasSubstr("\x1b[36mWhich file?\x1b[0m"));
  EXPECT_THAT(session->text(), EndsWith("all done\n"));

  ASSERT_EQ(service_.requests().size(), 3u);
  const std::string base =
      "[Focus on sub-task: summary]\n\n# Review code\nReview x.txt written in .\n\n## summary\n---\nmodel: "
      "summary-model\n---\nSummarise the findings in three bullet points.\n\n## fix\nFix what you found.";
  // The focused sub-task's front-matter model replaces the file's model.
  EXPECT_EQ(service_.model(0), "summary-model");
  EXPECT_THAT(service_.prompt(0), StartsWith(base + std::string(kContractStart)));
  // Each answer is appended to the base prompt in its own "[Additional user input]" block, and the
  // blocks accumulate, so the third request carries both answers in order.
  EXPECT_THAT(service_.prompt(1),
              StartsWith(base + "\n\n[Additional user input]\nb.txt\n" + std::string(kContractStart)));
  EXPECT_THAT(service_.prompt(2), StartsWith(base +
                                             "\n\n[Additional user input]\nb.txt\n\n\n[Additional user "
                                             "input]\nkeep it short\n" +
                                             std::string(kContractStart)));
}

// The proceeding state asks the user in either form of a reply: a contract object, or a plain
// text whose state line carries the long spelling.
TEST_F(PlanCommand, BothFormsOfProceedingAskTheUser) {
  struct Case {
    std::string reply;
    std::string question;
  };
  // A contract object shows its description as the question; a plain-text reply whose state line
  // reads "state: failed_but_need_further_steps" or "Status: Failed But Need Further Steps" gets a
  // fixed generic question instead.
  const Case cases[] = {
      {R"({"state":"proceeding","description":"Which file?"})", "Which file?"},
      {"state: failed_but_need_further_steps\nWhich file?", "Additional input is required to continue."},
      {"Status: Failed But Need Further Steps\nWhich file?", "Additional input is required to continue."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // The service keeps earlier cases' requests, so indexes are counted from this offset.
    const std::size_t before = service_.requests().size();
    service_.reply(c.reply);
    service_.reply(R"({"state":"success","output":"all done"})");
    auto session = terminal({"plan", "review.md", "#fix", "x.txt"});
    answer(*session, "Execute this task?", {keys::kEnter});
    answer(*session, c.question, {"a.txt", keys::kEnter});
    EXPECT_EQ(session->wait_exit(), 0) << session->text();
    EXPECT_THAT(session->text(), EndsWith("all done\n"));
    ASSERT_EQ(service_.requests().size(), before + 2);
    // Request before + 1 is the one after the answer and must carry the typed text.
    EXPECT_THAT(service_.prompt(before + 1), HasSubstr("\n\n[Additional user input]\na.txt\n"));
  }
}

// Under --silent nothing may be asked: the model is not offered the proceeding state and a
// proceeding reply ends the run.
TEST_F(PlanCommand, SilentPlanRunsDoNotAskBack) {
  // Only one reply is queued: a proceeding reply under --silent must end the run before a second
  // request.
  service_.reply(R"({"state":"proceeding","description":"Which file?"})");
  auto session = terminal({"--silent", "plan", "review.md", "#fix", "x.txt"});
  answer(*session, "Execute this task?", {keys::kEnter});
  EXPECT_EQ(session->wait_exit(), 1) << session->text();
  EXPECT_THAT(session->text(),
              HasSubstr("Error: Assistant requires additional input, but follow-up prompting is disabled."));
  ASSERT_EQ(service_.requests().size(), 1u);
  // The contract in the single request forbids the proceeding state instead of offering it.
  EXPECT_THAT(service_.prompt(), HasSubstr("Do not return `state: \"proceeding\"`"));
}

// A file with a great many sub-tasks previews in time proportional to its size, and a title
// given twice still keeps its first place with the later content.
TEST_F(PlanCommand, ManySubTasksPreviewQuickly) {
  constexpr int kSubTasks = 200000;
  std::string content = "# Main\nmain text\n";
  for (int i = 0; i < kSubTasks; ++i) content += fmt::format("## task {}\nDo {}.\n", i, i);
  // "task 7" appears a second time at the end with a placeholder, so the preview must keep the
  // first position while taking the later content's variable x.
  content += "## task 7\nAgain with {{x}}.\n";
  write_task("many.md", content);
  RunSpec invocation;
  invocation.args = {"plan", "many.md"};
  // CI makes the run non-interactive so it prints the preview and exits.
  invocation.env = {{"CI", "1"}, {"ZORV_OPENAI_COMPAT_API_KEY", "sk-test"}};
  // Generous for a loaded machine; the work is a fraction of a second, a quadratic scan minutes.
  invocation.timeout = std::chrono::seconds(20);
  const auto result = home_.run(invocation);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("  [task 6]\n  [task 7] (vars: x)\n  [task 8]\n"));
  // find equal to rfind means "[task 7]" is listed exactly once.
  EXPECT_EQ(result.out.find("[task 7]"), result.out.rfind("[task 7]"));
  // The last sub-task, task 199999, is the last entry before the hint, so none were dropped.
  EXPECT_THAT(result.out, HasSubstr(fmt::format("  [task {}]\n\nNon-interactive mode", kSubTasks - 1)));
}

TEST_F(PlanCommand, CtrlCAtThePromptEndsWith130) {
  auto session = terminal({"plan", "review.md"});
  answer(*session, "(cancel)", {keys::kEnter});
  // Ctrl+C at the argument prompt, after a task was chosen, exits with 130 before any request is
  // made.
  answer(*session, "Enter value for 'filename'", {keys::kCtrlC});
  EXPECT_EQ(session->wait_exit(), 130);
  EXPECT_TRUE(service_.requests().empty());
}

} // namespace
} // namespace zorv::test
