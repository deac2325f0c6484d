#include "util/utf8_stream.h"

#include <gtest/gtest.h>

#include "util/utf8.h"

namespace zorv::utf8 {
namespace {

// Byte strings whose characters and broken sequences fall on every possible cut.
const std::string kSamples[] = {
    "plain ascii",
    "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 end",
    "\xE2\x82",                      // a character cut short at the end
    "\xE2\x82x\xF0\x9F",             // cut short in the middle and at the end
    "\xC0\xAF\xED\xA0\x80\xF5\x80",  // overlong, surrogate, past U+10FFFF
    "\x80\x80\xBF",                  // stray continuation bytes
    "a\xF4\x90\x80\x80z",            // just past the last code point
    "\xF0\x9F\x98",
    "",
};

TEST(Utf8Stream, IncompleteTailLength) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},     {"abc", 0},           {"a\xC3", 1},     {"a\xC3\xA9", 0},     {"\xE2\x82", 2},
      {"\xE2", 1}, {"\xF0\x9F\x98", 3},  {"\xF0\x9F\x98\x80", 0}, {"\x80\x80", 0}, {"\xE2x", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(incomplete_tail_length(text), expected) << text;
}

TEST(Utf8Stream, DecoderMatchesMakeValidForEverySplit) {
  for (const auto& sample : kSamples) {
    const std::string expected = make_valid(sample);
    for (std::size_t first = 0; first <= sample.size(); ++first) {
      for (std::size_t second = first; second <= sample.size(); ++second) {
        LossyDecoder decoder;
        std::string text = decoder.decode(sample.substr(0, first));
        text += decoder.decode(sample.substr(first, second - first));
        text += decoder.decode(sample.substr(second));
        text += decoder.finish();
        EXPECT_EQ(text, expected) << "sample " << sample << " cut at " << first << "," << second;
      }
    }
  }
}

TEST(Utf8Stream, ValidatorMatchesIsValidForEverySplit) {
  for (const auto& sample : kSamples) {
    for (std::size_t cut = 0; cut <= sample.size(); ++cut) {
      Validator validator;
      validator.feed(sample.substr(0, cut));
      validator.feed(sample.substr(cut));
      EXPECT_EQ(validator.finish(), is_valid(sample)) << "sample " << sample << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace zorv::utf8
