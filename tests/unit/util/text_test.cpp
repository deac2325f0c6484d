/*
 * Checks the text helpers and the utf8 helpers on short literal strings. Trimming and blank checks
 * treat Unicode white space as space but keep a zero-width space. Lowercasing touches ASCII
 * letters only. The utf8 cases cover rejecting malformed sequences, replacing bad bytes, cutting
 * on character boundaries and counting characters.
 */
#include <gtest/gtest.h>

#include "util/text.h"
#include "util/utf8.h"

namespace zorv {
namespace {

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim(" \t\u00a0\u3000 x y\u2003\n"), "x y");
  EXPECT_EQ(text::trim_end("é \u200a"), "é");
  EXPECT_EQ(text::trim("\u200b"), "\u200b");  // zero-width space is not white space
  EXPECT_TRUE(text::is_blank(" \u2028\r\n"));
  EXPECT_FALSE(text::is_blank(" . "));
}

TEST(Text, SplitLinesAndWords) {
  // A CR before LF is dropped and an empty middle line stays. The final newline adds no trailing
  // empty entry, and empty input gives no lines at all.
  EXPECT_EQ(text::split_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_TRUE(text::split_lines("").empty());
  EXPECT_EQ(text::split_whitespace("  one\u00a0two\tthree  "),
            (std::vector<std::string_view>{"one", "two", "three"}));
  EXPECT_EQ(text::to_lower_ascii("ÀB-Cd"), "Àb-cd");
}

TEST(Utf8, ValidityAndRepair) {
  EXPECT_TRUE(utf8::is_valid("plain ascii"));
  EXPECT_TRUE(utf8::is_valid("\xf0\x9f\x98\x80 \xe2\x82\xac"));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    EXPECT_FALSE(utf8::is_valid(bad)) << testing::PrintToString(std::string(bad));
  }
  EXPECT_EQ(utf8::make_valid("a\xffz"), "a\xef\xbf\xbdz");
  // "a" plus a three-byte sequence is four bytes. A limit of 3 would split the sequence, so only
  // "a" remains.
  EXPECT_EQ(utf8::truncate_bytes("a\xe2\x82\xac", 3), "a");
  // One ASCII byte, one three-byte sequence and one four-byte sequence count as 3 characters.
  EXPECT_EQ(utf8::length("a\xe2\x82\xac\xf0\x9f\x98\x80"), 3u);
}

}  // namespace
}  // namespace zorv
