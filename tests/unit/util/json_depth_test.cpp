#include <gtest/gtest.h>

#include <string>

#include "util/json_depth.h"

namespace zorv::json_depth {
namespace {

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  const std::string at_limit = std::string(3, '[') + std::string(3, ']');
  const struct {
    std::string text;
    bool deeper;
  } cases[] = {
      {at_limit, false},
      {"[" + at_limit + "]", true},
      {R"({"a":{"b":[1]}})", false},
      {R"({"a":{"b":[[1]]}})", true},
      // Brackets and escaped quotes inside a string are text.
      {R"(["[[[[", "\"[[[[", {"k{{{":1}])", false},
      // Siblings do not add up; an unclosed text still counts what it opened.
      {"[[[]],[[]],[[]]]", false},
      {"[[[[", true},
      {"]]]][[[", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exceeds(c.text, 3), c.deeper) << c.text;
  EXPECT_EQ(error_text(3), "JSON nested deeper than 3 levels");
  EXPECT_FALSE(exceeds(std::string(kMaxLevels, '[')));
  EXPECT_TRUE(exceeds(std::string(kMaxLevels + 1, '{')));
}

} // namespace
} // namespace zorv::json_depth
