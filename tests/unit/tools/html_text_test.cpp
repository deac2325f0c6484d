/*
 * Checks the HTML-to-text helpers in tools/html_text.h. A seeded random run compares each scanner
 * pass (element removal, block-tag breaking, tag replacement) with RE2's GlobalReplace on an
 * equivalent pattern, and table cases pin the outputs for chosen markup. Further tests cover
 * entity decoding order, trimming of blank lines, HTML detection and the whole html_to_text
 * pipeline. The last test times html_to_text on four-mebibyte inputs built from repeated
 * fragments, to bound its running time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "tools/html_text.h"

namespace zorv::tools::html {
namespace {

// The four replacements written as regular expressions, the reference the scanner must match.
const RE2& script_pattern() {
  // (?is) makes the match case-insensitive and lets . cross newlines. The lazy .*? stops at the
  // first closing tag, so two elements in a row are removed one by one rather than as one span.
  static const RE2 p(R"re((?is)<script[^>]*>.*?</script>)re");
  return p;
}
const RE2& style_pattern() {
  static const RE2 p(R"re((?is)<style[^>]*>.*?</style>)re");
  return p;
}
const RE2& block_pattern() {
  // Nothing after the name has to be a delimiter, so <pre> matches as p and <link> as li. The
  // chosen cases below rely on this, while h7 falls outside h[1-6] and is kept.
  static const RE2 p(
      R"re((?is)</?(p|div|section|article|main|header|footer|nav|aside|li|ul|ol|tr|table|h[1-6]|br|hr)[^>]*>)re");
  return p;
}
const RE2& tag_pattern() {
  // Needs at least one non-'>' character, so "<>" is left alone. In "<a<b>c>" the match runs from
  // the first '<' to the first '>', giving " c>".
  static const RE2 p(R"re((?is)<[^>]+>)re");
  return p;
}

// Takes the text by value so GlobalReplace can rewrite the copy in place. The replacements passed
// in (" ", "\n", "") contain no backslash, so RE2 inserts them literally.
std::string regex_replaced(std::string text, const RE2& pattern, const char* replacement) {
  RE2::GlobalReplace(&text, pattern, replacement);
  return text;
}

// Random markup built from pieces that exercise every branch of the scanner: letter case, the
// long s and Kelvin sign that case folding pairs with "s" and "k", unclosed tags, stray brackets.
std::string random_markup(std::mt19937& rng) {
  // Whole tags mixed with loose fragments, so random concatenation yields both well-formed and
  // broken markup, with names that only match under case folding.
  static const std::vector<std::string> pieces = {
      "<", ">", "/", "</", "<>", "script", "SCRIPT", "Script", "\xC5\xBF" "cript", "style", "STYLE",
      "\xC5\xBF" "tyle", "p", "P", "pre", "div", "DIV", "h1", "h7", "H3", "br", "hr", "li", "link",
      "a\xC5\xBF" "ide", "\xC5\xBF" "ection", "section", "table", "tr", "ul", "ol", "main", "nav", "footer",
      "x", " ", "\n", "\r\n", "\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "=", "\"", "&amp;", "&lt;", "\xE2\x84\xAA",
      "<script>", "</script>", "<style>", "</style>", "<p>", "</p>", "<b>", "</b>"};
  // Up to 30 pieces per sample. A draw of 0 gives the empty string, which every pass must return
  // unchanged.
  std::uniform_int_distribution<std::size_t> length(0, 30);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string text;
  for (std::size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
  return text;
}

TEST(HtmlText, EachPassMatchesItsRegularExpression) {
  // The fixed seed makes the 30000 samples the same on every run, so a failure reproduces. ASSERT
  // stops at the first mismatch and prints the input.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 30000; ++round) {
    const std::string text = random_markup(rng);
    ASSERT_EQ(remove_elements(text, "script"), regex_replaced(text, script_pattern(), " ")) << text;
    ASSERT_EQ(remove_elements(text, "style"), regex_replaced(text, style_pattern(), " ")) << text;
    ASSERT_EQ(break_block_tags(text), regex_replaced(text, block_pattern(), "\n")) << text;
    ASSERT_EQ(replace_tags(text, " "), regex_replaced(text, tag_pattern(), " ")) << text;
    // Running replace_tags with both " " and "" shows the replacement text is inserted verbatim
    // once per tag, whatever it is.
    ASSERT_EQ(replace_tags(text, ""), regex_replaced(text, tag_pattern(), "")) << text;
  }
}

// In the fourth case the opening tag's [^>]* runs over " x</script" up to the first '>', so the
// element ends at the second </script> and only " z" is left.
TEST(HtmlText, PassesOnChosenMarkup) {
  const struct {
    std::string input;
    std::string scripts_removed;
    std::string blocks_broken;
    std::string tags_replaced;
  } cases[] = {
      {"a<script>x</script>b", "a b", "a<script>x</script>b", "a x b"},
      {"<SCRIPT type=x>\nvar a = '<p>';\n</Script>t", " t", "<SCRIPT type=x>\nvar a = '\n';\n</Script>t",
       " \nvar a = ' ';\n t"},
      // Unclosed: nothing is removed, and no later element either.
      {"<script>a<script>b", "<script>a<script>b", "<script>a<script>b", " a b"},
      {"<script x</script>y</script>z", " z", "<script x</script>y</script>z", " y z"},
      {"<pre>1</pre><span>2</span>", "<pre>1</pre><span>2</span>", "\n1\n<span>2</span>", " 1  2 "},
      {"<link rel=x><h7>t</h7><h6>u", "<link rel=x><h7>t</h7><h6>u", "\n<h7>t</h7>\nu", "  t  u"},
      {"a <> b < c", "a <> b < c", "a <> b < c", "a <> b < c"},
      {"<a<b>c>", "<a<b>c>", "<a<b>c>", " c>"},
      {"<\xC5\xBF" "cript>x</script>!", " !", "<\xC5\xBF" "cript>x</script>!", " x !"},
  };
  // Each expected string is one pass applied alone to the input, not the passes chained.
  for (const auto& c : cases) {
    EXPECT_EQ(remove_elements(c.input, "script"), c.scripts_removed) << c.input;
    EXPECT_EQ(break_block_tags(c.input), c.blocks_broken) << c.input;
    EXPECT_EQ(replace_tags(c.input, " "), c.tags_replaced) << c.input;
  }
}

TEST(HtmlText, DecodesTheSixEntitiesInOrder) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; f&nbsp;g", "a & b <c> \"d\" 'e' f g"},
      // The ampersand comes first, so an escaped entity is decoded twice.
      {"&amp;lt;", "<"},
      {"&amp;amp;", "&amp;"},
      {"&AMP; &copy; &#39;", "&AMP; &copy; &#39;"},
      {"&lt;script&gt;", "<script>"},
  };
  // Only the six lower-case named entities are decoded; &AMP;, &copy; and numeric references pass
  // through unchanged.
  for (const auto& c : cases) EXPECT_EQ(decode_entities(c.input), c.expected) << c.input;

  // Against the six replacements done one after the other.
  const std::pair<std::string, std::string> in_order[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", " "}};
  // Loose "&" and entity tails can join into new entities, and even form matches that a later
  // replacement sees only after an earlier one has run.
  const std::vector<std::string> pieces = {"&", "amp;", "lt;", "gt;", "quot;", "apos;", "nbsp;", "a", ";", "&amp;"};
  std::mt19937 rng(99);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t n = rng() % 12; n > 0; --n) text += pieces[rng() % pieces.size()];
    std::string expected = text;
    // The reference finishes one replacement over the whole string before starting the next. For
    // example, "&amp;lt;" becomes "&lt;" in the first pass and "<" in the second.
    for (const auto& [from, to] : in_order) {
      std::size_t pos = 0;
      while ((pos = expected.find(from, pos)) != std::string::npos) {
        expected.replace(pos, from.size(), to);
        // Skipping past the inserted text stops one pass from re-matching its own output, so
        // "&amp;amp;" becomes "&amp;" and not "&".
        pos += to.size();
      }
    }
    ASSERT_EQ(decode_entities(text), expected) << text;
  }
}

TEST(HtmlText, KeepsTrimmedNonBlankLines) {
  // Each line is trimmed at both ends, including the carriage returns and the multi-byte
  // characters around "three". Lines left empty are dropped and no final newline is added.
  EXPECT_EQ(nonblank_lines("  one  \r\n\n \t \r\ntwo\n\xE3\x80\x80three\xC2\xA0\n"), "one\ntwo\nthree");
  EXPECT_EQ(nonblank_lines(""), "");
  EXPECT_EQ(nonblank_lines("\n \n"), "");
}

TEST(HtmlText, RecognisesHtmlByThreeMarkers) {
  const struct {
    const char* body;
    bool html;
  } cases[] = {
      {"<!DOCTYPE HTML><title>x</title>", true},
      {"<Html lang=en>", true},
      {"text <BODY>", true},
      {"<!doctype  html>", false},
      {"{\"html\": \"<b>\"}", false},
      {"<htm", false},
      {"", false},
  };
  // The markers match in any letter case. A doctype with two spaces, JSON that mentions html, and
  // a cut-off tag are all rejected.
  for (const auto& c : cases) EXPECT_EQ(looks_like_html(c.body), c.html) << c.body;
}

TEST(HtmlText, ExtractsReadableText) {
  const std::string page =
      "<!DOCTYPE html>\n<html><head><title>T</title>\n<STYLE>\nbody { color: red }\n</STYLE>\n"
      "<script src=\"a.js\"></script><script>\nif (a < b) { x = '</div>'; }\n</script></head>\n"
      "<body><P>First &amp; foremost</P><p>Second&nbsp;line</p>\n<ul><li>one</li><li>two &lt;3&gt;</li></ul>"
      "<div>  <b>bold</b>   text  </div><br/>&quot;quoted&quot; &apos;x&apos;</body></html>";
  // "T" and the list items show that non-block tags become spaces and blank lines are trimmed
  // away. The '</div>' inside the script is removed with it, not turned into a break. "bold
  // text" keeps its four inner spaces (one from </b>, three literal) because only line ends are
  // trimmed.
  EXPECT_EQ(html_to_text(page),
            "T\n"
            "First & foremost\n"
            "Second line\n"
            "one\n"
            "two <3>\n"
            "bold    text\n"
            "\"quoted\" 'x'");
}

// A quadratic scan would take hours on these; a linear one takes milliseconds.
TEST(HtmlText, StaysLinearOnHostileMarkup) {
  // n * 4 is 4194304 bytes per input. Each generator repeats its fragment until it passes that
  // size, leaving tags or elements open that never close.
  const std::size_t n = 1 << 20;
  const std::vector<std::string> hostile = {
      std::string(n * 4, '<'),
      [&] { std::string s; while (s.size() < n * 4) s += "<script"; return s; }(),
      [&] { std::string s; while (s.size() < n * 4) s += "<script>"; return s; }(),
      [&] { std::string s; while (s.size() < n * 4) s += "<p<div<h1"; return s; }(),
      [&] { std::string s; while (s.size() < n * 4) s += "</script<style>"; return s; }(),
      [&] { std::string s; while (s.size() < n * 4) s += "&amp;amp;"; return s; }(),
  };
  for (const auto& text : hostile) {
    const auto start = std::chrono::steady_clock::now();
    const std::string out = html_to_text(text);
    // substr(0, 20) keeps the failure message short instead of printing megabytes of input.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << text.substr(0, 20);
  }
}

}  // namespace
}  // namespace zorv::tools::html
