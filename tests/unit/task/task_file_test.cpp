/*
 * Checks how task text is split into YAML front matter and a Markdown body, and how the body is
 * cut into one main task and titled sub-tasks. parse_task_text returns a TaskFile holding the
 * file's front matter, the trimmed body in content, an optional main task and the sub-tasks in
 * order. Each section may open with its own front matter. split_front_matter is tested alone for
 * which YAML values it accepts and which input it must survive. find_sub_task is tested for
 * selector matching and its error text, and parse_task_file for how read failures are reported.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/temp_home.h"
#include "task/task_file.h"

namespace zorv::task {
namespace {

using Sections = std::vector<std::pair<std::string, std::string>>; // title, text

// What a parsed file should hold; the front matter of the file only.
struct FileCase {
  const char* name;
  std::string text;
  // Expected file-level model; std::nullopt where the key is absent or not a string.
  std::optional<std::string> model;
  std::vector<std::string> args;
  std::optional<double> temperature;
  // Expected main task as title and text, or std::nullopt when the body has no level-1 heading and
  // no text before its first heading.
  std::optional<std::pair<std::string, std::string>> main_task;
  Sections sub_tasks;
  // Expected body after the front matter, trimmed at both ends; inner line endings are kept, as
  // the CRLF case shows.
  std::string content;
};

// Reduces sections to title and text pairs so a whole list compares in one EXPECT_EQ, leaving out
// each section's own front matter.
Sections titles_and_texts(const std::vector<TaskSection>& sections) {
  Sections out;
  for (const auto& s : sections)
    out.emplace_back(s.title, s.text);
  return out;
}

// The first level-1 heading names the main task. Text before any heading goes in front of that
// task's text after a blank line, or becomes a task titled main when there is no level-1 heading.
// Level-2 headings are sub-tasks, and text under a later level-1 heading is dropped. Three or more
// hashes, hashes with no space after them and hashes with no title stay text. A non-breaking space
// counts as the space, and code fences do not hide headings.
TEST(ParseTaskText, RealLookingFiles) {
  // Front matter needs an opening and a closing dash line. Blank lines before the opening one are
  // skipped, and text after the closing dashes on that line starts the body. Without a closing
  // line the dashes stay in the body, and an empty block is removed without touching a later ---
  // rule.
  const std::vector<FileCase> cases = {
      {"the layout zorv create writes",
       "---\nmodel: gpt-4o\nargs:\n  - filename\n  - language\n---\n\n# Review code\nReview {{filename}} written in "
       "{{language}}.\n\n## summary\nSummarise the findings in three bullet points.\n",
       "gpt-4o",
       {"filename", "language"},
       std::nullopt,
       std::pair<std::string, std::string>{"Review code", "Review {{filename}} written in {{language}}."},
       {{"summary", "Summarise the findings in three bullet points."}},
       "# Review code\nReview {{filename}} written in {{language}}.\n\n## summary\nSummarise the findings in three "
       "bullet points."},
      {"no headings: the whole body is the main task",
       "\n  Fix the flaky test in ci.yml.\nThen push.\n\n",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"main", "Fix the flaky test in ci.yml.\nThen push."},
       {},
       "Fix the flaky test in ci.yml.\nThen push."},
      {"empty file", "", std::nullopt, {}, std::nullopt, std::nullopt, {}, ""},
      {"only front matter", "---\nmodel: m\n---\n\n", "m", {}, std::nullopt, std::nullopt, {}, ""},
      {"a preamble with a hashtag and an issue number joins the main task",
       "Context: see #123 and #release.\n\n# Task\nDo it.\n## a\nA text",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"Task", "Context: see #123 and #release.\n\nDo it."},
       {{"a", "A text"}},
       "Context: see #123 and #release.\n\n# Task\nDo it.\n## a\nA text"},
      {"only sub-tasks and a preamble",
       "Shared context.\n## one\nfirst\n## two\nsecond",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"main", "Shared context."},
       {{"one", "first"}, {"two", "second"}},
       "Shared context.\n## one\nfirst\n## two\nsecond"},
      {"only sub-tasks, no preamble: no main task",
       "## one\nfirst\n## two\nsecond\n",
       std::nullopt,
       {},
       std::nullopt,
       std::nullopt,
       {{"one", "first"}, {"two", "second"}},
       "## one\nfirst\n## two\nsecond"},
      {"a second level-1 heading belongs to no task",
       "# First\none\n# Second\ntwo\n## sub\nthree",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"First", "one"},
       {{"sub", "three"}},
       "# First\none\n# Second\ntwo\n## sub\nthree"},
      {"deeper headings, tags and code-less hashes are text",
       "# Task\nIntro\n### Notes\n#tag line\n####### many\nend",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"Task", "Intro\n### Notes\n#tag line\n####### many\nend"},
       {},
       "# Task\nIntro\n### Notes\n#tag line\n####### many\nend"},
      {"headings inside a code fence still count",
       "# Task\n```sh\n# comment\n```\n",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"Task", "```sh"},
       {},
       "# Task\n```sh\n# comment\n```"},
      {"a lone '#' line does not take the next line as its title",
       "# Task\n#\nbody line\n##\t\nmore",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"Task", "#\nbody line\n##\t\nmore"},
       {},
       "# Task\n#\nbody line\n##\t\nmore"},
      {"missing closing dashes: no front matter, the dashes stay in the body",
       "---\nmodel: gpt-4o\n\n# Task\nDo it.",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"Task", "---\nmodel: gpt-4o\n\nDo it."},
       {},
       "---\nmodel: gpt-4o\n\n# Task\nDo it."},
      {"an empty front matter block is not confused with a later rule",
       "---\n---\n\n# Task\nAbove\n\n---\n\nBelow",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"Task", "Above\n\n---\n\nBelow"},
       {},
       "# Task\nAbove\n\n---\n\nBelow"},
      {"text after the closing dashes stays",
       "  \n---\nmodel: m\n--- trailing\n# T\nx",
       "m",
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"T", "trailing\n\nx"},
       {},
       "trailing\n# T\nx"},
      {"duplicate sub-task titles: the later one wins, in the first one's place",
       "# Main\nm\n## check\nold\n## other\no\n## check\nnew",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"Main", "m"},
       {{"check", "new"}, {"other", "o"}},
       "# Main\nm\n## check\nold\n## other\no\n## check\nnew"},
      {"unicode titles and text, non-breaking space after the hashes",
       "---\nmodel: \"模型-1\"\n---\n#\u00a0Überprüfung 🚀\nPrüfe {{datei}}.\n## résumé\n要約してください。",
       "模型-1",
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"Überprüfung 🚀", "Prüfe {{datei}}."},
       {{"résumé", "要約してください。"}},
       "#\u00a0Überprüfung 🚀\nPrüfe {{datei}}.\n## résumé\n要約してください。"},
      {"CRLF line endings",
       "---\r\nmodel: m\r\nargs:\r\n  - a\r\n  - b?\r\n---\r\n\r\n# Title\r\ntext\r\n## sub\r\nsub text\r\n",
       "m",
       {"a", "b?"},
       std::nullopt,
       std::pair<std::string, std::string>{"Title", "text"},
       {{"sub", "sub text"}},
       "# Title\r\ntext\r\n## sub\r\nsub text"},
      {"a heading on the last line without a line feed",
       "# Only a title",
       std::nullopt,
       {},
       std::nullopt,
       std::pair<std::string, std::string>{"Only a title", ""},
       {},
       "# Only a title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TaskFile file = parse_task_text(c.text);
    EXPECT_EQ(file.front_matter.model, c.model);
    EXPECT_EQ(file.front_matter.args, c.args);
    EXPECT_EQ(file.front_matter.temperature, c.temperature);
    // ASSERT_EQ leaves the whole test on a mismatch, so the dereferences below never run on an
    // empty optional, though later cases are skipped too.
    ASSERT_EQ(file.main_task.has_value(), c.main_task.has_value());
    if (c.main_task) {
      EXPECT_EQ(file.main_task->title, c.main_task->first);
      EXPECT_EQ(file.main_task->text, c.main_task->second);
    }
    // Order is compared as well: a repeated sub-task title keeps the slot of its first occurrence
    // but takes the later text.
    EXPECT_EQ(titles_and_texts(file.sub_tasks), c.sub_tasks);
    EXPECT_EQ(file.content, c.content);
  }
}

// A fence right after a heading belongs to that section and is kept out of its text, while the
// first fence stays the file's. Optional names keep their trailing question mark.
TEST(ParseTaskText, SectionsHaveTheirOwnFrontMatter) {
  const TaskFile file =
      parse_task_text("---\nmodel: file-model\nargs: [path]\n---\n# Main\n---\nmodel: main-model\n---\nMain text\n"
                      "## fix\n---\nmodel: fix-model\nargs: [tone?]\ntemperature: 0.2\n---\nFix it in {{tone}}.\n");
  EXPECT_EQ(file.front_matter.model, "file-model");
  EXPECT_EQ(file.front_matter.args, std::vector<std::string>{"path"});
  ASSERT_TRUE(file.main_task);
  EXPECT_EQ(file.main_task->front_matter.model, "main-model");
  EXPECT_EQ(file.main_task->text, "Main text");
  ASSERT_EQ(file.sub_tasks.size(), 1u);
  const TaskSection& fix = file.sub_tasks[0];
  EXPECT_EQ(fix.front_matter.model, "fix-model");
  EXPECT_EQ(fix.front_matter.args, std::vector<std::string>{"tone?"});
  EXPECT_EQ(fix.front_matter.temperature, 0.2);
  EXPECT_EQ(fix.text, "Fix it in {{tone}}.");
}

// One YAML block and what it should yield; the loop below wraps it in fences before a body.
struct YamlCase {
  const char* yaml;
  std::optional<std::string> model;
  std::vector<std::string> args;
  std::optional<double> temperature;
};

// Values are typed the way YAML 1.2 reads them: quoting makes a string, a bare 4 or true does not.
TEST(SplitFrontMatter, ReadsOnlyKeysOfTheRightType) {
  // model reads only strings, so numbers, booleans, nulls, sequences and unknown tags are skipped,
  // while quoting, !!str, yes and 1.2.3 give strings. args must be a sequence and keeps only its
  // string items. temperature reads integers and floats, 0o17 as octal 15, but not a quoted
  // number. Other keys are ignored.
  const std::vector<YamlCase> cases = {
      {"model: 4", std::nullopt, {}, std::nullopt},
      {"model: '4'", "4", {}, std::nullopt},
      {"model: !!str 4", "4", {}, std::nullopt},
      {"model: true", std::nullopt, {}, std::nullopt},
      {"model: yes", "yes", {}, std::nullopt},
      {"model: null", std::nullopt, {}, std::nullopt},
      {"model: ~", std::nullopt, {}, std::nullopt},
      {"model:", std::nullopt, {}, std::nullopt},
      {"model: 0x1F", std::nullopt, {}, std::nullopt},
      {"model: 1e3", std::nullopt, {}, std::nullopt},
      {"model: 1.2.3", "1.2.3", {}, std::nullopt},
      {"model: [a]", std::nullopt, {}, std::nullopt},
      {"model: !custom x", std::nullopt, {}, std::nullopt},
      {"model: |\n  multi\n  line", "multi\nline", {}, std::nullopt},
      {"\"model\": quoted-key", "quoted-key", {}, std::nullopt},
      {"model: gpt-4o # a comment", "gpt-4o", {}, std::nullopt},
      {"args: name", std::nullopt, {}, std::nullopt},
      {"args: [a, 1, b]", std::nullopt, {"a", "b"}, std::nullopt},
      {"args: [a, '1', true, null, [x], {k: v}, b]", std::nullopt, {"a", "1", "b"}, std::nullopt},
      {"args: [filename, language?]", std::nullopt, {"filename", "language?"}, std::nullopt},
      {"args: [x?, x]", std::nullopt, {"x?", "x"}, std::nullopt},
      {"args:\n  - a?\n  - \"b?\"\n  - ? c", std::nullopt, {"a?", "b?"}, std::nullopt},
      {"args: {a: 1}", std::nullopt, {}, std::nullopt},
      {"temperature: 1", std::nullopt, {}, 1.0},
      {"temperature: 0.7", std::nullopt, {}, 0.7},
      {"temperature: .5", std::nullopt, {}, 0.5},
      {"temperature: -2e-1", std::nullopt, {}, -0.2},
      {"temperature: 0o17", std::nullopt, {}, 15.0},
      {"temperature: '0.7'", std::nullopt, {}, std::nullopt},
      {"temperature: warm", std::nullopt, {}, std::nullopt},
      {"temperature: 1.", std::nullopt, {}, 1.0},
      {"model: a\nunknown: [1, 2]\ntemperature: 2", "a", {}, 2.0},
      // Not one well-formed document: nothing is read.
      {"model: a\n...\nmodel: b", std::nullopt, {}, std::nullopt},
      {"model: [", std::nullopt, {}, std::nullopt},
      {"model: a\nmodel: b", std::nullopt, {}, std::nullopt},
      {"- model\n- x", std::nullopt, {}, std::nullopt},
      {"just text", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    // The closing fence is found even when the YAML inside is rejected, so rest must be body in
    // every case.
    const auto split = split_front_matter(std::string("---\n") + c.yaml + "\n---\nbody");
    EXPECT_EQ(split.front_matter.model, c.model);
    EXPECT_EQ(split.front_matter.args, c.args);
    EXPECT_EQ(split.front_matter.temperature, c.temperature);
    EXPECT_EQ(split.rest, "body");
  }
}

// 1e999 overflows to HUGE_VAL and -1e-999 to a zero, which EXPECT_EQ cannot tell from -0.0. A
// float under model is still not a string.
TEST(SplitFrontMatter, SpecialNumbersAndHostileYaml) {
  EXPECT_TRUE(std::isinf(*split_front_matter("---\ntemperature: -.inf\n---\n").front_matter.temperature));
  EXPECT_TRUE(std::isnan(*split_front_matter("---\ntemperature: .nan\n---\n").front_matter.temperature));
  EXPECT_EQ(split_front_matter("---\ntemperature: 1e999\n---\n").front_matter.temperature, HUGE_VAL);
  EXPECT_EQ(split_front_matter("---\ntemperature: -1e-999\n---\n").front_matter.temperature, -0.0);
  EXPECT_EQ(split_front_matter("---\nmodel: 1e999\n---\n").front_matter.model, std::nullopt);
  // Deep nesting and alias bombs end as "no front matter", not as a crash or a hang.
  const std::string deep = "---\nargs: " + std::string(100000, '[') + "\n---\nrest";
  // 100,000 unclosed brackets give empty front matter, and the body after the fence is still split
  // off.
  EXPECT_EQ(split_front_matter(deep).front_matter, FrontMatter{});
  EXPECT_EQ(split_front_matter(deep).rest, "rest");
  // Each level repeats the one before eight times, so a full expansion of args would hold 8^5 =
  // 32,768 items. args comes out empty while model beside it is still read.
  const std::string bomb =
      "---\na: &a [x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a]\nc: &c [*b, *b, *b, *b, *b, *b, *b, "
      "*b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c]\nargs: [*d, *d, *d, *d, *d, *d, *d, *d]\nmodel: m\n---\n";
  EXPECT_EQ(split_front_matter(bomb).front_matter.model, "m");
  EXPECT_TRUE(split_front_matter(bomb).front_matter.args.empty());
  // A stray flow comma makes the YAML library report empty documents without end.
  for (const std::string yaml : {" ,", "# note\n , model: m"}) {
    const auto stray = split_front_matter("---\n" + yaml + "\n---\nrest");
    EXPECT_EQ(stray.front_matter, FrontMatter{});
    EXPECT_EQ(stray.rest, "rest");
  }
  // A question mark swapped for a stand-in inside the parser comes back as written.
  const auto marks = split_front_matter("---\nmodel: \"m\ue000?\"\nargs: [who?, 'why?']\n---\n");
  EXPECT_EQ(marks.front_matter.model, "m\ue000?");
  EXPECT_EQ(marks.front_matter.args, (std::vector<std::string>{"who?", "why?"}));
}

// Without a complete block nothing is split: no dashes, no closing fence, spaces before the
// opening dashes, and two-dash fences all return the text as given.
TEST(SplitFrontMatter, WithoutACompleteBlockTheTextIsUnchanged) {
  for (const std::string text : {"no dashes", "---\nmodel: m", "  ---model: m", "--\nmodel: m\n--\n"}) {
    const auto split = split_front_matter(text);
    EXPECT_EQ(split.rest, text);
    EXPECT_EQ(split.front_matter, FrontMatter{});
  }
  // One line feed after each fence is dropped, no more.
  EXPECT_EQ(split_front_matter("---\nmodel: m\n---\n\nbody").rest, "\nbody");
  // The YAML may start on the opening fence's own line, and the closing fence needs no line feed
  // after it.
  EXPECT_EQ(split_front_matter("---model: m\n---").front_matter.model, "m");
}

// Leading hashes in the selector are removed before an exact, case-sensitive match; spaces are not
// trimmed. The error names the title without hashes and lists sub-task titles in file order, or
// (none).
TEST(FindSubTask, MatchesTitlesExactlyAfterTheHashes) {
  const TaskFile file = parse_task_text("# Main\nx\n## summary\ns\n## Fix bugs\nf\n");
  for (const char* selector : {"summary", "#summary", "##summary"}) {
    auto found = find_sub_task(file, selector);
    ASSERT_TRUE(found) << selector;
    EXPECT_EQ((*found)->text, "s");
  }
  EXPECT_EQ((*find_sub_task(file, "#Fix bugs"))->text, "f");
  EXPECT_EQ(find_sub_task(file, "#Summary").error().message,
            "Sub-task 'Summary' not found. Available: summary, Fix bugs");
  EXPECT_EQ(find_sub_task(file, " summary").error().message,
            "Sub-task ' summary' not found. Available: summary, Fix bugs");
  EXPECT_EQ(find_sub_task(parse_task_text("# Main\nx"), "#x").error().message,
            "Sub-task 'x' not found. Available: (none)");
}

// Each read failure becomes one message naming the path, with the underlying cause as a separate
// entry in causes.
TEST(ParseTaskFile, ReadFailuresNameTheFile) {
  test::TempDir dir;
  const auto good = dir.write("task.md", "# Task\nDo it.");
  auto file = parse_task_file(good);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->main_task->text, "Do it.");

  // The lone high byte makes the file invalid UTF-8, which is reported as a read failure rather
  // than parsed.
  const auto bad = dir.write("latin1.md", "# T\xe4sk\n");
  auto invalid = parse_task_file(bad);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Failed to read task file: " + bad.string());
  EXPECT_EQ(invalid.error().causes, std::vector<std::string>{"stream did not contain valid UTF-8"});

  auto missing = parse_task_file(dir.path() / "nope.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to read task file: " + (dir.path() / "nope.md").string());
  ASSERT_EQ(missing.error().causes.size(), 1u);
  EXPECT_EQ(missing.error().causes[0], "No such file or directory (os error 2)");

  // A directory path also fails at reading instead of giving an empty task.
  auto directory = parse_task_file(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().causes, std::vector<std::string>{"Is a directory (os error 21)"});
}

} // namespace
} // namespace zorv::task
