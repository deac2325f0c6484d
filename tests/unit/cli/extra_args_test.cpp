/*
 * Checks two argument helpers. split_subtask_selector takes a subtask name from the first "#word"
 * among the arguments unless a name was given. rescan_extra_args applies -m, --model, --profile
 * and -v options found among leftover arguments to a Cli, leaving the rest as arguments.
 */
#include "cli/extra_args.h"

#include <gtest/gtest.h>

namespace zorv::cli {
namespace {

// Only the first argument that starts with "#" and has more after it is taken, with one "#"
// removed, so "##x" gives "#x". A bare "#" stays as an argument. An explicit name wins as written,
// "#" included, and leaves the arguments alone.
TEST(SplitSubtaskSelector, FirstHashWordSelects) {
  struct Case {
    std::optional<std::string> explicit_name;
    std::vector<std::string> args;
    std::optional<std::string> subtask;
    std::vector<std::string> rest;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"#a", "#b"}, "a", {"#b"}},
      {std::nullopt, {"#", "a"}, std::nullopt, {"#", "a"}},
      {std::nullopt, {"x", "#", "#review", "y"}, "review", {"x", "#", "y"}},
      {std::nullopt, {"##x"}, "#x", {}},
      {"review", {"#a", "b"}, "review", {"#a", "b"}},
      {"#review", {}, "#review", {}},
      {std::nullopt, {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto selection = split_subtask_selector(c.explicit_name, c.args);
    EXPECT_EQ(selection.subtask, c.subtask) << testing::PrintToString(c.args);
    EXPECT_EQ(selection.args, c.rest) << testing::PrintToString(c.args);
  }
}

// A value option takes the next word even if it looks like an option, so "--profile" eats "-v".
// "--model=" sets an empty value, and the last occurrence wins. "-vy" is not known and stays an
// argument.
TEST(RescanExtraArgs, OptionsAmongArgumentsAreApplied) {
  Cli cli;
  cli.task = "x";
  cli.model = "keep";
  cli.args = {"-m", "gpt", "--profile", "p", "a", "--profile", "-v", "--verbose", "--model=", "b", "-vy", "--profile="};
  const Cli out = rescan_extra_args(cli);
  EXPECT_EQ(out.model, "");
  EXPECT_EQ(out.profile, "");  // "--profile=" comes last
  EXPECT_EQ(out.args, (std::vector<std::string>{"a", "b", "-vy"}));
  // "--profile" takes "-v" as its value; one --verbose remains.
  EXPECT_EQ(out.verbose, 1);
}

// Verbose stops at 255 after 300 "-v". A value option with no word after it is dropped and leaves
// the field unset.
TEST(RescanExtraArgs, TrailingValueOptionIsDroppedAndVerboseSaturates) {
  Cli cli;
  cli.task = "x";
  cli.args = std::vector<std::string>(300, "-v");
  cli.args.push_back("--model");
  const Cli out = rescan_extra_args(cli);
  EXPECT_EQ(out.verbose, 255);
  EXPECT_FALSE(out.model.has_value());
  EXPECT_TRUE(out.args.empty());
}

}  // namespace
}  // namespace zorv::cli
