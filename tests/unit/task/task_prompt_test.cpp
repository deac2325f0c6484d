/*
 * Checks how a parsed task file becomes a prompt. all_declarations gathers argument declarations,
 * and render_task_file binds command-line words to them and fills in the whole body.
 * focused_prompt adds a line naming a chosen sub-task, and task_model picks the model.
 */
#include <gtest/gtest.h>

#include "task/task_file.h"
#include "task/task_prompt.h"

namespace zorv::task {
namespace {

using Words = std::vector<std::string>;

// File args come first, then the main task's and the fast sub-task's; plain has no front matter.
const char* const kFile = "---\nmodel: file-model\nargs: [path]\n---\n"
                          "# Main\n---\nargs: [mode?, path]\n---\nCheck {{path}} in {{mode}} mode.\n"
                          "## fast\n---\nmodel: fast-model\nargs: [mode?, depth?]\n---\nBe quick.\n"
                          "## plain\nNo settings.\n";

TEST(TaskPrompt, DeclarationsComeFromTheFileThenEverySection) {
  // Duplicates such as path are kept, and placeholders in the text are not counted as
  // declarations.
  EXPECT_EQ(all_declarations(parse_task_text(kFile)), (Words{"path", "mode?", "path", "depth?"}));
  EXPECT_TRUE(all_declarations(parse_task_text("# Main\n{{x}}")).empty());
}

TEST(TaskPrompt, RendersTheWholeContentWithTheBoundValues) {
  const TaskFile file = parse_task_text(kFile);
  // src/ fills path by position. With an empty ValuePrompt nothing is asked, so the unset depth?
  // binds to empty text and a missing path is an error.
  auto rendered = render_task_file(file, Words{"src/", "--mode", "strict"}, ValuePrompt());
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(rendered->text,
            "# Main\n---\nargs: [mode?, path]\n---\nCheck src/ in strict mode.\n## fast\n---\nmodel: fast-model\n"
            "args: [mode?, depth?]\n---\nBe quick.\n## plain\nNo settings.");
  EXPECT_EQ(rendered->arguments.values.at("depth"), "");

  auto missing = render_task_file(file, Words{}, ValuePrompt());
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().message,
      "Missing arguments. Required: path. Provide values positionally or via named flags (e.g., --path <value>).");
}

TEST(TaskPrompt, FocusLineNamesTheSubTaskWithoutHashes) {
  EXPECT_EQ(focused_prompt("text", std::nullopt), "text");
  // Hashes are stripped from the selector, which is not checked against any file.
  EXPECT_EQ(focused_prompt("text", "##fast"), "[Focus on sub-task: fast]\n\ntext");
  EXPECT_EQ(focused_prompt("text", "nosuch"), "[Focus on sub-task: nosuch]\n\ntext");
}

// Without a selection the main task's model can serve, but a sub-task's model counts only when
// that sub-task is selected.
TEST(TaskPrompt, ModelOfTheSelectedTaskThenOfTheFile) {
  const TaskFile file = parse_task_text(kFile);
  EXPECT_EQ(task_model(file, "fast"), "fast-model");
  EXPECT_EQ(task_model(file, "#fast"), "fast-model");
  EXPECT_EQ(task_model(file, "plain"), "file-model");
  EXPECT_EQ(task_model(file, "nosuch"), "file-model");
  EXPECT_EQ(task_model(file, std::nullopt), "file-model");
  EXPECT_EQ(task_model(parse_task_text("# M\n---\nmodel: main-model\n---\nx"), std::nullopt), "main-model");
  EXPECT_EQ(task_model(parse_task_text("## only\n---\nmodel: sub\n---\nx"), std::nullopt), std::nullopt);
  EXPECT_EQ(task_model(parse_task_text("---\nmodel: f\n---\n## only\nx"), std::nullopt), "f");
}

} // namespace
} // namespace zorv::task
