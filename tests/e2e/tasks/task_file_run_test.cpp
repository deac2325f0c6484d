// Task files given to `zorv` or `zorv run`: the rendered file is the prompt, its front matter
// may name the model, and missing arguments are asked for in a terminal or reported otherwise.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "task_test_env.h"

namespace zorv::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kRenderedReview =
    "# Review code\nReview notes.txt written in english.\n\n## summary\n---\nmodel: summary-model\n---\nSummarise the "
    "findings in three bullet points.\n\n## fix\nFix what you found.";

using TaskFileRun = TaskFileTest;

TEST_F(TaskFileRun, SendsTheRenderedFileWithTheFilesModel) {
  write_task("review.md", kReviewTask);
  service_.reply(R"({"state":"success","output":"reviewed"})");
  const auto result = run({"-v", "review.md", "notes.txt", "--language", "english"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Task: review.md (file: review.md)"));
  EXPECT_THAT(result.out, HasSubstr("Using provider: openai-compatible, model: file-model"));
  EXPECT_THAT(result.out, EndsWith("reviewed\n"));
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.model(), "file-model");
  EXPECT_THAT(service_.prompt(), StartsWith(kRenderedReview + std::string(kContractStart)));
  // Not a plan run: the model is told not to ask back.
  EXPECT_THAT(service_.prompt(), HasSubstr("Do not return `state: \"proceeding\"`"));
}

TEST_F(TaskFileRun, ModelPrecedenceAndTheFocusLine) {
  write_task("review.md", kReviewTask);
  write_task("plain.md", "# Plain\nNo settings.\n## sub\n---\nmodel: sub-model\n---\nx\n");
  struct Case {
    std::vector<std::string> args;
    std::string model;
    std::string prompt_start;
  };
  const std::vector<Case> cases = {
      {{"review.md", "a.txt"}, "file-model", "# Review code\nReview a.txt written in ."},
      {{"review.md", "#summary", "a.txt"}, "summary-model", "[Focus on sub-task: summary]\n\n# Review code\n"},
      {{"run", "--subtask", "##summary", "review.md", "a.txt"}, "summary-model", "[Focus on sub-task: summary]\n\n"},
      {{"review.md", "#fix", "a.txt"}, "file-model", "[Focus on sub-task: fix]\n\n"},
      // A sub-task the file does not have only shows in the focus line.
      {{"run", "review.md", "--subtask", "nosuch", "a.txt"}, "file-model", "[Focus on sub-task: nosuch]\n\n"},
      {{"--model", "cli-model", "review.md", "#summary", "a.txt"}, "cli-model", "[Focus on sub-task: summary]\n\n"},
      {{"plain.md"}, "test-model", "# Plain\nNo settings."},
      {{"plain.md", "#sub"}, "sub-model", "[Focus on sub-task: sub]\n\n# Plain"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(cases[i].args));
    service_.reply(R"({"state":"success","output":"ok"})");
    const auto result = run(cases[i].args);
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(service_.requests().size(), i + 1);
    EXPECT_EQ(service_.model(i), cases[i].model);
    EXPECT_THAT(service_.prompt(i), StartsWith(cases[i].prompt_start));
  }
}

TEST_F(TaskFileRun, ArgumentErrorsStopTheRunBeforeAnyRequest) {
  write_task("review.md", kReviewTask);
  write_task("bad-decl.md", "---\nargs: [my-arg]\n---\n# T\nx");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"run", "review.md"},
       "Error: Missing arguments. Required: filename. Provide values positionally or via named flags (e.g., "
       "--filename <value>).\n"},
      {{"review.md", "a", "--colour", "red"},
       "Error: Unknown argument(s): --colour. Available task arguments: --filename, --language\n"},
      {{"review.md", "--filename"}, "Error: Missing value for argument '--filename'.\n"},
      {{"bad-decl.md"},
       "Error: Invalid argument declaration 'my-arg'. Names must match [a-zA-Z_][a-zA-Z0-9_]* or numeric index.\n"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.args);
    EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_TRUE(service_.requests().empty());
}

// The error for a missing placeholder value advises --name <value>; that advice must work for a
// placeholder the front matter does not declare, in both spellings.
TEST_F(TaskFileRun, UndeclaredPlaceholdersTakeNamedValues) {
  write_task("xy.md", "---\nargs: [x]\n---\n# T\nUse {{x}} and {{y}}.");
  const auto advice = run({"run", "xy.md", "X"});
  EXPECT_EQ(advice.status, 1);
  EXPECT_EQ(advice.err,
            "Error: Missing arguments. Expected values for: y. Provide them positionally or with --name <value>.\n");
  const std::vector<std::string> named[] = {{"run", "xy.md", "X", "--y", "Y"}, {"xy.md", "--y=Y", "--x", "X"}};
  for (const auto& args : named) {
    SCOPED_TRACE(testing::PrintToString(args));
    const std::size_t before = service_.requests().size();
    service_.reply(R"({"state":"success","output":"ok"})");
    const auto result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(service_.requests().size(), before + 1);
    EXPECT_THAT(service_.prompt(before), StartsWith("# T\nUse X and Y."));
  }
  // A name the text does not use is still refused, and the list names every usable one.
  const auto unknown = run({"xy.md", "X", "--z", "Z"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: Unknown argument(s): --z. Available task arguments: --x, --y\n");
}

TEST_F(TaskFileRun, StandardInputIsNotReadForAFile) {
  write_task("t.md", "# Task\nDo {{1}}.");
  service_.reply(R"({"state":"success","output":"ok"})");
  // Outside CI an empty pipe would fail a text run; a file run never looks at it.
  auto result = run({"t.md", "it"}, {}, "");
  EXPECT_EQ(result.status, 0) << result.err;
  service_.reply(R"({"state":"success","output":"ok"})");
  result = run({"t.md", "it"}, {}, "piped text that must not be sent");
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(service_.requests().size(), 2u);
  EXPECT_THAT(service_.prompt(1), StartsWith("# Task\nDo it." + std::string(kContractStart)));
}

TEST_F(TaskFileRun, UnreadableFilesFailWithTheReadError) {
  write_task("latin1.md", "# T\xe4sk\n");
  auto result = run({"latin1.md"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Failed to read task file: latin1.md\n\nCaused by:\n    stream did not contain valid UTF-8\n");
  result = run({"run", "latin1.md"});
  EXPECT_EQ(result.err,
            "Error: Failed to read task file: latin1.md\n\nCaused by:\n    stream did not contain valid UTF-8\n");
  EXPECT_TRUE(service_.requests().empty());
}

// With fewer arguments than placeholders, a terminal user gets the plan preview to fill in the
// rest; in CI the run goes ahead and reports what is missing.
TEST_F(TaskFileRun, MissingArgumentsOpenThePlanInATerminalOnly) {
  write_task("two.md", "# Two\nCompare {{left}} with {{right}}.");
  const auto result = run({"two.md", "a"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Missing arguments. Required: right. Provide values positionally or via named flags (e.g., --right "
            "<value>).\n");
  EXPECT_THAT(result.out, Not(HasSubstr("Task Plan")));

  auto session = terminal({"two.md", "a"});
  ASSERT_TRUE(session->wait_for("Select a task to execute")) << session->text();
  EXPECT_THAT(session->text(),
              HasSubstr("=== Task Plan: two.md ===\n\n\n--- Main Task: Two ---\n  Variables: left, right\n"));
  session->send(keys::kEnter);
  ASSERT_TRUE(session->wait_for("Enter value for 'right'")) << session->text();
  session->send("b");
  session->send(keys::kEnter);
  ASSERT_TRUE(session->wait_for("Execute this task?")) << session->text();
  EXPECT_THAT(session->text(), HasSubstr("=== Final Prompt ===\n# Two\nCompare a with b.\n\nEstimated tokens: ~8\n"));
  session->send("n");
  EXPECT_EQ(session->wait_exit(), 0);
  EXPECT_THAT(session->text(), EndsWith("Cancelled.\n"));
  EXPECT_TRUE(service_.requests().empty());
}

// `zorv run` with a file in a terminal asks for missing values itself; an empty answer is not taken.
TEST_F(TaskFileRun, RunInATerminalAsksForMissingValues) {
  write_task("review.md", kReviewTask);
  service_.reply(R"({"state":"success","output":"done"})");
  auto session = terminal({"run", "review.md", "--language", "english"});
  ASSERT_TRUE(session->wait_for("Enter value for 'filename': ")) << session->text();
  session->send(keys::kEnter);
  session->send("notes.txt");
  session->send(keys::kEnter);
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_THAT(service_.prompt(), StartsWith(kRenderedReview));
}

} // namespace
} // namespace zorv::test
