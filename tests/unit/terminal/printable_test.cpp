/*
 * Checks printable(text, keep_line_feeds), which turns text into something a terminal shows as
 * written. Invisible and direction-changing characters become <U+XXXX> tags, and control
 * characters and invalid bytes become U+FFFD. A tab becomes a space, and line feeds are kept or
 * replaced by a mark depending on the flag.
 */
#include "terminal/printable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv::terminal {
namespace {

TEST(Printable, InvisibleAndDirectionControlsBecomeVisible) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Direction controls are tagged because an override makes the terminal draw the rest of a line
  // backwards, so a name can look as if it ended differently from how it really ends.
  const std::vector<Case> cases = {
      {"zero width space", "a\u200Bb", "a<U+200B>b"},
      {"right-to-left mark", "a\u200Fb", "a<U+200F>b"},
      {"left-to-right embedding", "a\u202Ab", "a<U+202A>b"},
      {"right-to-left override", "a\u202Eb", "a<U+202E>b"},
      {"word joiner", "a\u2060b", "a<U+2060>b"},
      {"pop directional isolate", "a\u2069b", "a<U+2069>b"},
      {"byte order mark", "\uFEFFa", "<U+FEFF>a"},
      {"an override that would show a file name reversed", "invoice\u202Efdp.exe", "invoice<U+202E>fdp.exe"},
      {"a mixed line", "x\u2066\x1b[2Jy\u2069\u200D\tz\n", "x<U+2066>\uFFFD[2Jy<U+2069><U+200D> z\n"},
      // The neighbours of each range are ordinary characters.
      {"just outside the ranges", "\u200A\u2010\u2029\u202F\u205F\u206A\uFEFE\uFF00",
       "\u200A\u2010\u2029\u202F\u205F\u206A\uFEFE\uFF00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is true throughout this table, which is why the trailing line feed of the mixed
    // line survives.
    EXPECT_EQ(printable(c.in, true), c.out);
  }
}

TEST(Printable, OrdinaryTextPassesUnchanged) {
  for (const std::string text :
       {"plain ASCII ~!@#$%^&*()", "caf\u00e9 na\u00efve", "\u4e2d\u6587", "\xf0\x9f\x98\x80 smile",
        "\u05e9\u05dc\u05d5\u05dd", "\u0645\u0631\u062d\u0628\u0627"}) {
    // Both settings of the flag leave these strings alone, since none of them holds a line feed, a
    // control character or an invalid byte.
    EXPECT_EQ(printable(text, true), text);
    EXPECT_EQ(printable(text, false), text);
  }
}

TEST(Printable, ControlCharactersAndInvalidBytes) {
  struct Case {
    const char* name;
    std::string in;
    bool keep_line_feeds;
    std::string out;
  };
  // A lone CR is replaced because it sends the terminal back to the line start, so later text
  // could overwrite earlier text. Only a CR directly before an LF passes, and only while line
  // feeds are kept; when they are marked, the pair becomes U+FFFD followed by the line-feed mark.
  // Each byte of a truncated sequence gets its own U+FFFD.
  const std::vector<Case> cases = {
      {"escape sequence", "a\x1b[31mred", true, "a\uFFFD[31mred"},
      {"window title", "\x1b]0;title\x07", true, "\uFFFD]0;title\uFFFD"},
      {"carriage return", "safe\rEVIL", true, "safe\uFFFDEVIL"},
      {"carriage return at the end", "safe\r", true, "safe\uFFFD"},
      // A line end written as CR LF overwrites nothing: text from Windows shows no mark at each line end.
      {"line end with carriage return", "a\r\nb\r\n", true, "a\r\nb\r\n"},
      {"line end with carriage return marked", "a\r\nb", false, "a\uFFFD\u21B5b"},
      {"delete and C1 controls",
       "a\x7f"
       "b\u009bc",
       true, "a\uFFFDb\uFFFDc"},
      {"tab", "a\tb", true, "a b"},
      {"line feed kept", "a\nb", true, "a\nb"},
      {"line feed marked", "a\nb", false, "a\u21B5b"},
      {"invalid byte", "a\xffz", true, "a\uFFFDz"},
      {"truncated sequence", "a\xe2\x80", true, "a\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.in, c.keep_line_feeds), c.out);
  }
}

} // namespace
} // namespace zorv::terminal
