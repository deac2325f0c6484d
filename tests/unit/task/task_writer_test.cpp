/*
 * Checks that task_file_text writes a NewTaskFile (title, description, model, argument names,
 * sub-tasks) in the layout parse_task_text reads back. Also checks how split_variables turns a
 * comma list into argument names.
 */
#include <gtest/gtest.h>

#include "task/task_file.h"
#include "task/task_writer.h"

namespace zorv::task {
namespace {

TEST(TaskFileText, WritesTheLayoutTheParserReads) {
  const NewTaskFile task{
      "Review code", "Review {{filename}}.", "gpt-4o", {"filename", "language"}, {{"summary", "Summarise."}}};
  const std::string text = task_file_text(task);
  EXPECT_EQ(text,
            "---\nmodel: gpt-4o\nargs:\n  - filename\n  - language\n---\n\n# Review code\nReview {{filename}}.\n\n"
            "## summary\nSummarise.\n");
  const TaskFile parsed = parse_task_text(text);
  EXPECT_EQ(parsed.front_matter.model, "gpt-4o");
  EXPECT_EQ(parsed.front_matter.args, (std::vector<std::string>{"filename", "language"}));
  EXPECT_EQ(parsed.main_task->text, "Review {{filename}}.");
  EXPECT_EQ(parsed.sub_tasks.at(0).text, "Summarise.");
}

TEST(TaskFileText, EmptySettingsLeaveAnEmptyBlockThatParsesAway) {
  // An empty model and no args still write both fences; the parser removes the empty block, so
  // content starts at the heading.
  const std::string text = task_file_text({"T", "D", "", {}, {{"a", "A"}, {"b", "B"}}});
  EXPECT_EQ(text, "---\n---\n\n# T\nD\n\n## a\nA\n\n## b\nB\n");
  const TaskFile parsed = parse_task_text(text);
  EXPECT_EQ(parsed.content, "# T\nD\n\n## a\nA\n\n## b\nB");
  EXPECT_EQ(parsed.main_task->text, "D");
}

TEST(SplitVariables, TrimsAndDropsEmptyPieces) {
  // Pieces are split on commas and trimmed, a non-breaking space included, and empty pieces are
  // dropped.
  EXPECT_EQ(split_variables(", a ,, b ,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_variables("lang?"), (std::vector<std::string>{"lang?"}));
  EXPECT_EQ(split_variables("filename,language"), (std::vector<std::string>{"filename", "language"}));
  EXPECT_TRUE(split_variables("").empty());
  EXPECT_TRUE(split_variables(" , \u00a0,").empty());
}

} // namespace
} // namespace zorv::task
