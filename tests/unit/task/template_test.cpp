/*
 * Checks the placeholder and argument code behind task prompts. extract_placeholders lists the
 * {{name}} fields of a text. bind_task_arguments matches command-line words against declared names
 * and those fields, and with a prompt function it asks for what is still missing. render_template
 * writes bound values into the text. ScriptedPrompt answers from a queue and records each
 * question.
 */
#include <gtest/gtest.h>

#include <deque>

#include "task/template.h"

namespace zorv::task {
namespace {

using Values = std::map<std::string, std::string>;
using Words = std::vector<std::string>;

// A name is digits, or a letter or underscore followed by letters, digits and underscores. White
// space inside the braces, tabs and line feeds included, is trimmed, and {{{c}}} still yields c.
// my-name, 2x, empty or blank braces and single braces are not placeholders.
TEST(ExtractPlaceholders, DistinctNamesInOrderOfFirstUse) {
  EXPECT_EQ(extract_placeholders("{{b}} {{ a }} {{b}} {{\t1\n}} {{_x9}} {{{c}}} {{my-name}} {{}} {{ }} {{2x}} {a}"),
            (std::vector<std::string>{"b", "a", "1", "_x9", "c"}));
  EXPECT_TRUE(extract_placeholders("no placeholders, {{ just braces }}").empty());
  EXPECT_EQ(extract_placeholders("Prüfe {{datei}} – 🚀 {{42}}"), (std::vector<std::string>{"datei", "42"}));
}

// Answers the prompts from a list and records which names were asked for.
struct ScriptedPrompt {
  // Answers handed out front first; once empty, the prompt fails.
  std::deque<std::string> answers;
  // Every name the prompt was called with, in call order, even when no answer was left.
  std::vector<std::string> asked;

  // The lambda captures this, so the returned ValuePrompt must not be called after this
  // ScriptedPrompt is destroyed.
  ValuePrompt prompt() {
    return [this](std::string_view name) -> Result<std::string> {
      asked.emplace_back(name);
      // terminal error is the message the binding is expected to pass on unchanged.
      if (answers.empty()) return fail("terminal error", "input closed");
      std::string answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }
};

struct BindCase {
  const char* name;
  std::vector<std::string> declarations;
  std::string text;
  Words words;
  Values values; // expected, when `error` is empty
  // Expected error message; empty means the binding must succeed with values.
  std::string error;
};

TEST(BindTaskArguments, NonInteractive) {
  // Positional words fill declarations in order and are also stored by index from 1. Each
  // declaration's value is then written under its own index, so a named value replaces the
  // positional one there. Named words take --key value or --key=value, with dashes in the key read
  // as underscores. A repeated key, a missing value (end of words, another --name, or --) and an
  // empty or blank key are errors. A single-dash value is accepted, and -- makes the rest
  // positional.
  const std::vector<BindCase> cases = {
      {"positional fills the first declaration; the optional one is empty",
       {"filename", "language?"},
       "",
       {"notes.txt"},
       {{"1", "notes.txt"}, {"filename", "notes.txt"}, {"language", ""}},
       ""},
      {"named and positional together",
       {"filename", "language?"},
       "",
       {"--language", "english", "notes.txt"},
       {{"1", "notes.txt"}, {"2", "english"}, {"filename", "notes.txt"}, {"language", "english"}},
       ""},
      {"dashes in a key become underscores",
       {"file_name"},
       "",
       {"--file-name=a.txt"},
       {{"1", "a.txt"}, {"file_name", "a.txt"}},
       ""},
      {"the same key twice",
       {"file_name"},
       "",
       {"--file-name=a.txt", "--file_name=b.txt"},
       {},
       "Duplicate named argument '--file_name'."},
      {"a name as the last word", {"name"}, "", {"--name"}, {}, "Missing value for argument '--name'."},
      {"a name followed by a name",
       {"name", "other?"},
       "",
       {"--name", "--other", "x"},
       {},
       "Missing value for argument '--name'."},
      {"a name followed by --", {"name"}, "", {"--name", "--"}, {}, "Missing value for argument '--name'."},
      {"the key as typed is named", {"a_b"}, "", {"--a-b"}, {}, "Missing value for argument '--a-b'."},
      {"a single-dash value", {"name"}, "", {"--name", "-5"}, {{"1", "-5"}, {"name", "-5"}}, ""},
      {"an empty value after =", {"name?"}, "", {"--name="}, {{"1", ""}, {"name", ""}}, ""},
      {"= in the value is kept", {"q"}, "", {"--q=a=b"}, {{"1", "a=b"}, {"q", "a=b"}}, ""},
      {"-- makes the rest positional", {"x?"}, "", {"--", "--x", "y"}, {{"1", "--x"}, {"2", "y"}, {"x", "--x"}}, ""},
      {"an empty key", {}, "", {"--=x"}, {}, "Invalid named argument '--=x'."},
      {"a blank key", {}, "", {"-- =x"}, {}, "Invalid named argument '-- =x'."},
      {"placeholders stand in for missing declarations",
       {},
       "{{ 1 }} and {{path}}",
       {"a"},
       {},
       "Missing arguments. Required: path. Provide values positionally or via named flags (e.g., --path <value>)."},
      {"missing names are sorted",
       {"zeta", "alpha", "mid?"},
       "",
       {},
       {},
       "Missing arguments. Required: alpha, zeta. Provide values positionally or via named flags (e.g., --alpha "
       "<value> --zeta <value>)."},
      {"a blank value is missing",
       {"name"},
       "",
       {"  "},
       {},
       "Missing arguments. Required: name. Provide values positionally or via named flags (e.g., --name <value>)."},
      {"undeclared placeholders are reported",
       {"a"},
       "{{a}} {{zz}} {{b}}",
       {"x"},
       {},
       "Missing arguments. Expected values for: b, zz. Provide them positionally or with --name <value>."},
      {"unknown names are listed with the declared ones",
       {"b", "a"},
       "",
       {"--zeta", "1", "--alpha=2"},
       {},
       "Unknown argument(s): --alpha, --zeta. Available task arguments: --a, --b"},
      {"unknown names with nothing declared",
       {},
       "plain",
       {"--x", "1"},
       {},
       "Unknown argument(s): --x. Available task arguments: (none)"},
      {"an undeclared placeholder takes a named value",
       {"x"},
       "{{x}} {{y}}",
       {"X", "--y", "Y"},
       {{"1", "X"}, {"x", "X"}, {"y", "Y"}},
       ""},
      {"an undeclared placeholder takes --name=value", {"x"}, "{{x}} {{y}}", {"--y=Y", "X"}, {{"1", "X"}, {"x", "X"}, {"y", "Y"}}, ""},
      {"the available names include the placeholders",
       {"x"},
       "{{x}} {{y}}",
       {"--z", "1"},
       {},
       "Unknown argument(s): --z. Available task arguments: --x, --y"},
      {"surplus positional words are kept by index",
       {"a"},
       "",
       {"x", "y", "z"},
       {{"1", "x"}, {"2", "y"}, {"3", "z"}, {"a", "x"}},
       ""},
      {"a named value replaces the positional one and its index",
       {"a", "b?"},
       "",
       {"p1", "--a", "n1"},
       {{"1", "n1"}, {"a", "n1"}, {"b", ""}},
       ""},
      {"an optional placeholder bound to the empty text is served", {"t?"}, "{{t}}", {}, {{"t", ""}}, ""},
      // Each step of the binding writes over the last: "2" takes a, then b, and the indices follow.
      {"numeric declarations", {"2", "1"}, "{{1}}{{2}}", {"a", "b"}, {{"1", "b"}, {"2", "b"}}, ""},
      {"an empty declaration", {"a", "  "}, "", {}, {}, "Invalid empty argument declaration in task frontmatter."},
      {"only a question mark",
       {" ? "},
       "",
       {},
       {},
       "Invalid argument declaration ' ? '. Use <name> for required or <name>? for optional."},
      {"a dash in a name",
       {"my-arg"},
       "",
       {},
       {},
       "Invalid argument declaration 'my-arg'. Names must match [a-zA-Z_][a-zA-Z0-9_]* or numeric index."},
      {"a non-ASCII name",
       {"datei_ü"},
       "",
       {},
       {},
       "Invalid argument declaration 'datei_ü'. Names must match [a-zA-Z_][a-zA-Z0-9_]* or numeric index."},
      {"two question marks",
       {"a??"},
       "",
       {},
       {},
       "Invalid argument declaration 'a?\?'. Names must match [a-zA-Z_][a-zA-Z0-9_]* or numeric index."},
      {"white space around the name", {" lang ? "}, "", {}, {{"lang", ""}}, ""},
  };
  // Without declarations the placeholders serve as declarations. Otherwise undeclared placeholders
  // need a named value or get their own message, and they join the list of available names. Names
  // in messages are sorted, optional ones are never required, and a blank value counts as missing.
  // Declarations are trimmed, before the ? too, and must be an identifier or digits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ValuePrompt() is empty here, so nothing is asked and every missing value ends as an error.
    auto bound = bind_task_arguments(c.declarations, c.text, c.words, ValuePrompt());
    if (c.error.empty()) {
      ASSERT_TRUE(bound) << bound.error().message;
      EXPECT_EQ(bound->values, c.values);
    } else {
      ASSERT_FALSE(bound);
      EXPECT_EQ(bound.error().message, c.error);
    }
  }
}

TEST(BindTaskArguments, RepeatedDeclarationsMergeAndStayRequired) {
  // A required and an optional declaration of one name merge into a single required entry,
  // whichever comes first and with spaces trimmed.
  for (const auto& declarations : {Words{"x", "x?"}, Words{"x?", "x"}, Words{"x?", " x "}}) {
    auto bound = bind_task_arguments(declarations, "", Words{"v"}, ValuePrompt());
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->declarations, (std::vector<ArgDecl>{{"x", true}}));
  }
  // Merged entries keep the place of their first appearance, so b stays first and optional.
  auto bound = bind_task_arguments(Words{"b?", "a", "b?"}, "", Words{"1", "2"}, ValuePrompt());
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->declarations, (std::vector<ArgDecl>{{"b", false}, {"a", true}}));
  // Placeholders become declarations only when nothing is declared.
  bound = bind_task_arguments(Words{}, "{{q}} {{1}} {{q}}", Words{"a", "b"}, ValuePrompt());
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->declarations, (std::vector<ArgDecl>{{"q", true}, {"1", true}}));
  // q takes the first word; the second declaration, named 1, has its value a written under index
  // 2, replacing b.
  EXPECT_EQ(bound->values, (Values{{"1", "a"}, {"2", "a"}, {"q", "a"}}));
}

TEST(BindTaskArguments, InteractiveAsksForWhatIsMissingInOrder) {
  ScriptedPrompt script{{"Z", "A", "B", "Q"}, {}};
  auto bound = bind_task_arguments(Words{"zeta", "alpha", "opt?", "given"}, "{{zeta}} {{b}} {{opt}} {{q}}",
                                   Words{"--given", "g"}, script.prompt());
  ASSERT_TRUE(bound) << bound.error().message;
  // Missing declared names are asked in declaration order, not sorted, then undeclared
  // placeholders in text order. The optional opt and the given name are skipped.
  EXPECT_EQ(script.asked, (std::vector<std::string>{"zeta", "alpha", "b", "q"}));
  // Answers are bound to the names only; "4" comes from the named word.
  EXPECT_EQ(bound->values,
            (Values{{"4", "g"}, {"zeta", "Z"}, {"alpha", "A"}, {"opt", ""}, {"given", "g"}, {"b", "B"}, {"q", "Q"}}));
}

TEST(BindTaskArguments, InteractiveStillRejectsBadWordsAndStopsOnAFailedPrompt) {
  ScriptedPrompt script{{"first"}, {}};
  // The second prompt finds the queue empty, and its error ends the binding.
  auto bound = bind_task_arguments(Words{"a", "b"}, "", Words{}, script.prompt());
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message, "terminal error");
  EXPECT_EQ(script.asked, (std::vector<std::string>{"a", "b"}));

  ScriptedPrompt unused{{"x"}, {}};
  // Unknown words are rejected before any prompt, so nothing is asked.
  bound = bind_task_arguments(Words{"a"}, "", Words{"--nope", "1"}, unused.prompt());
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message, "Unknown argument(s): --nope. Available task arguments: --a");
  EXPECT_TRUE(unused.asked.empty());
}

TEST(RenderTemplate, FillsEveryOccurrenceVerbatim) {
  // Values go in verbatim and are not scanned again, so braces inside a value survive, and spacing
  // inside the braces does not matter.
  EXPECT_EQ(*render_template("Hi {{name}}, {{ name }}!", {{"name", "{{name}} & {{other}}"}}),
            "Hi {{name}} & {{other}}, {{name}} & {{other}}!");
  EXPECT_EQ(*render_template("no placeholders {{my-x}} {{}}", {}), "no placeholders {{my-x}} {{}}");
  EXPECT_EQ(*render_template("Prüfe {{1}} 🚀{{1}}", {{"1", "ä"}}), "Prüfe ä 🚀ä");
  EXPECT_EQ(*render_template("{{a}}", {{"a", ""}}), "");

  // Both spellings of a are filled, so only b is reported.
  auto missing = render_template("{{a}} {{ a }} {{b}}", {{"a", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Missing template variable(s): b");
  // Each occurrence of a missing name is listed in text order, so b appears twice.
  missing = render_template("{{b}} {{a}} {{b}} {{c}}", {{"a", "x"}});
  EXPECT_EQ(missing.error().message, "Missing template variable(s): b, b, c");
}

} // namespace
} // namespace zorv::task
