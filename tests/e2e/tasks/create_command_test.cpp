// `zorv create`: the questions on a terminal, the exact file written, and the refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "task_test_env.h"

namespace zorv::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Fixture for `zorv create`; terminal(), run() and home_ come from TaskFileTest, and the helpers
// below let each test walk the questions in the order zorv asks them.
class CreateCommand : public TaskFileTest {
protected:
  // Waits for `text` after the previous answered question, then types `keys`.
  static void answer(PtySession& session, std::string_view text, std::initializer_list<std::string_view> keys) {
    // The ASSERT leaves only this helper on failure, not the calling test, so the next answer()
    // call still waits and fails on its own; the screen text is printed to show where the dialogue
    // stopped.
    ASSERT_TRUE(session.expect(text)) << "waiting for " << text << " in:\n" << session.text();
    // Keys go out back to back without waiting between them, so one call can type a rejected empty
    // answer and then the real one.
    for (auto key : keys) session.send(key);
  }
  // Files are looked up under the temporary home, which is where a name given to `create` ends up
  // in these tests.
  fs::path path(const std::string& name) const { return home_.home() / name; }
};

// The exact file for the answers in the first test: front matter with the model and an args list,
// a blank line, the H1 title and prompt, then each sub-task as an H2 heading with its prompt,
// separated by blank lines.
const std::string kReviewFile =
    "---\nmodel: gpt-4o\nargs:\n  - filename\n  - language\n---\n\n# Review code\nReview {{filename}}.\n\n"
    "## summary\nSummarise.\n\n## fix\nFix it.\n";

TEST_F(CreateCommand, WritesTheAnswersAsATaskFile) {
  auto session = terminal({"create", "review.md"});
  // An empty answer to a required question is not taken.
  answer(*session, "Task name (H1 heading): ", {keys::kEnter, "Review code", keys::kEnter});
  answer(*session, "Task description / prompt: ", {"Review {{filename}}.", keys::kEnter});
  answer(*session, "Model (leave empty for default): ", {"gpt-4o", keys::kEnter});
  answer(*session, "Variables (comma-separated, e.g. filename,language): ", {"filename, language", keys::kEnter});
  // The yes/no question takes a single key with no Enter after it.
  answer(*session, "Add a sub-task? [y/N]", {"y"});
  answer(*session, "Sub-task name (H2 heading): ", {"summary", keys::kEnter});
  answer(*session, "Sub-task description / prompt: ", {"Summarise.", keys::kEnter});
  answer(*session, "Add another sub-task? [y/N]", {"y"});
  answer(*session, "Sub-task name (H2 heading): ", {"fix", keys::kEnter});
  answer(*session, "Sub-task description / prompt: ", {"Fix it.", keys::kEnter});
  // A bare Enter takes the default, No, and ends the sub-task loop.
  answer(*session, "Add another sub-task? [y/N]", {keys::kEnter});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();

  EXPECT_EQ(read_file(path("review.md")), kReviewFile);
  // After writing, zorv echoes the file name and the whole generated content, followed by one more
  // newline.
  EXPECT_THAT(session->text(), EndsWith("Created task file: review.md\n\nGenerated content:\n" + kReviewFile + "\n"));
  // What was written reads back as the same task.
  EXPECT_EQ(
      run({"plan", "review.md"}).out,
      "=== Task Plan: review.md ===\n\nModel: gpt-4o\nGlobal args: filename, language\n\n--- Main Task: Review "
      "code ---\n  Variables: filename\n  Preview:\n    Review {{filename}}.\n\n--- Sub-tasks ---\n  [summary]\n  "
      "[fix]\n\nNon-interactive mode: use `zorv review.md [#subtask] [args...]` to execute.\n");
}

TEST_F(CreateCommand, EmptySettingsAndNoSubTasks) {
  auto session = terminal({"create", "task"});
  answer(*session, "Task name (H1 heading): ", {"Tidy", keys::kEnter});
  answer(*session, "Task description / prompt: ", {"Tidy the {{dir}} folder.", keys::kEnter});
  answer(*session, "Model (leave empty for default): ", {keys::kEnter});
  // The list ", dir? ,, " shows that pieces are trimmed, empty ones dropped and the trailing '?'
  // of an optional argument kept.
  answer(*session, "Variables (comma-separated, e.g. filename,language): ", {", dir? ,, ", keys::kEnter});
  answer(*session, "Add a sub-task? [y/N]", {keys::kEnter});
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  // An empty model answer leaves no model key, so the front matter holds args only.
  EXPECT_EQ(read_file(path("task")), "---\nargs:\n  - dir?\n---\n\n# Tidy\nTidy the {{dir}} folder.\n");
  EXPECT_THAT(session->text(), Not(HasSubstr("Sub-task name")));

  auto bare = terminal({"create", "bare.md"});
  answer(*bare, "Task name (H1 heading): ", {"T", keys::kEnter});
  answer(*bare, "Task description / prompt: ", {"D", keys::kEnter});
  answer(*bare, "Model (leave empty for default): ", {keys::kEnter});
  answer(*bare, "Variables (comma-separated, e.g. filename,language): ", {keys::kEnter});
  answer(*bare, "Add a sub-task? [y/N]", {"n"});
  EXPECT_EQ(bare->wait_exit(), 0) << bare->text();
  // With no model and no variables, the front matter delimiters are still written, empty.
  EXPECT_EQ(read_file(path("bare.md")), "---\n---\n\n# T\nD\n");
}

TEST_F(CreateCommand, RefusesExistingPathsAndNonInteractiveRuns) {
  home_.write("taken.md", "keep me");
  fs::create_directory(path("folder"));
  fs::create_symlink(path("nowhere"), path("dangling"));
  // A regular file, a directory and a dangling symlink are all refused as existing, although
  // fs::exists would report false for the dangling link.
  for (const std::string name : {"taken.md", "folder", "dangling"}) {
    const auto result = run({"create", name});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: File '" + name + "' already exists. Choose a different name.\n");
  }
  EXPECT_EQ(read_file(path("taken.md")), "keep me");
  // The link's target was not created, so zorv did not write through the symlink.
  EXPECT_FALSE(fs::exists(path("nowhere")));

  // The default run() evidently has no terminal and sets CI, so zorv refuses before asking
  // anything and creates no file.
  auto result = run({"create", "new.md"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Cannot run `zorv create` in non-interactive mode (CI/CD). Create the task file manually.\n");
  EXPECT_FALSE(fs::exists(path("new.md")));
  // Without CI but with no terminal on standard input it is just as non-interactive.
  EXPECT_EQ(run({"create", "new.md"}, {}).err, result.err);
}

// A file that appears while the questions are answered is not overwritten.
TEST_F(CreateCommand, AFileThatAppearsMeanwhileIsKept) {
  auto session = terminal({"create", "race.md"});
  answer(*session, "Task name (H1 heading): ", {"T", keys::kEnter});
  answer(*session, "Task description / prompt: ", {"D", keys::kEnter});
  answer(*session, "Model (leave empty for default): ", {keys::kEnter});
  answer(*session, "Variables (comma-separated, e.g. filename,language): ", {keys::kEnter});
  // The file appears after the existence check at the start but before the last answer; the write
  // that follows then fails with "File exists" (os error 17) rather than replacing it.
  home_.write("race.md", "written by someone else");
  answer(*session, "Add a sub-task? [y/N]", {"n"});
  // Status 1 with the underlying OS error under "Caused by".
  EXPECT_EQ(session->wait_exit(), 1) << session->text();
  EXPECT_THAT(session->text(),
              EndsWith("Error: Failed to write task file: race.md\n\nCaused by:\n    File exists (os error 17)\n"));
  EXPECT_EQ(read_file(path("race.md")), "written by someone else");
}

TEST_F(CreateCommand, AnInterruptedPromptWritesNothing) {
  auto session = terminal({"create", "t.md"});
  answer(*session, "Task name (H1 heading): ", {"T", keys::kEnter});
  // Ctrl+C at the second question ends zorv with 130, and since the answers are only written at
  // the end, no file exists.
  answer(*session, "Task description / prompt: ", {keys::kCtrlC});
  EXPECT_EQ(session->wait_exit(), 130);
  EXPECT_FALSE(fs::exists(path("t.md")));
}

TEST_F(CreateCommand, AFailedWriteNamesTheFile) {
  // The parent directory does not exist and is not created, so the write fails with os error 2 and
  // the message names the path as it was given.
  auto session = terminal({"create", "missing-dir/t.md"});
  answer(*session, "Task name (H1 heading): ", {"T", keys::kEnter});
  answer(*session, "Task description / prompt: ", {"D", keys::kEnter});
  answer(*session, "Model (leave empty for default): ", {keys::kEnter});
  answer(*session, "Variables (comma-separated, e.g. filename,language): ", {keys::kEnter});
  answer(*session, "Add a sub-task? [y/N]", {"n"});
  EXPECT_EQ(session->wait_exit(), 1) << session->text();
  EXPECT_THAT(session->text(), EndsWith("Error: Failed to write task file: missing-dir/t.md\n\nCaused by:\n    No such "
                                        "file or directory (os error 2)\n"));
}

} // namespace
} // namespace zorv::test
