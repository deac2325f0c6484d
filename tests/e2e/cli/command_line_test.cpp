// The command-line grammar as the built binary sees it. The parsed command line is read back
// from the debug log line "Command line: ..." that `-vv` shows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace zorv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The "Command line: ..." description the run logged, or "" when it logged none.
std::string parsed_line(const ProcessResult& result) {
  const auto start = result.out.find("Command line: ");
  if (start == std::string::npos) return {};
  const auto end = result.out.find('\n', start);
  return result.out.substr(start, end - start);
}

class CommandLine : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> args) { return home_.run(std::move(args)); }
  // Runs with `-vv` added to see the parsed command line: after a leading subcommand name
  // (options before it would make it a task), else in front.
  std::string parse(std::vector<std::string> args) {
    static const std::vector<std::string> kSubcommands = {"run", "plan", "profile", "create", "start", "config"};
    const bool leading_subcommand =
        !args.empty() && std::find(kSubcommands.begin(), kSubcommands.end(), args.front()) != kSubcommands.end();
    args.insert(args.begin() + (leading_subcommand ? 1 : 0), "-vv");
    return parsed_line(run(std::move(args)));
  }
  ZorvHome home_;
};

TEST_F(CommandLine, VersionAndHelpExitZeroOnStdout) {
  for (const char* flag : {"--version", "-V"}) {
    const auto result = run({flag});
    EXPECT_EQ(result.out, "zorv 1.1.4\n") << flag;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  const auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("A CLI tool to run AI tasks in terminal or CI/CD"));
  EXPECT_THAT(help.out, HasSubstr("Auto-approve all tool calls (global blocklist still enforced)"));
  EXPECT_THAT(help.out, Not(HasSubstr("--log")));  // hidden alias

  const auto bare = run({});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, help.out);

  const auto sub_help = run({"help", "profile", "create"});
  EXPECT_EQ(sub_help.status, 0);
  EXPECT_THAT(sub_help.out, HasSubstr("Usage: zorv profile create"));
  EXPECT_THAT(sub_help.out, HasSubstr("Optional source profile to copy from"));
}

TEST_F(CommandLine, ProfileAloneShowsItsHelpOnStderrWithStatusTwo) {
  const auto result = run({"profile"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("Usage: zorv profile"));
  EXPECT_THAT(result.err, HasSubstr("Set default profile"));
}

TEST_F(CommandLine, ParserErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--style", "short", "fix"},   // unknown option before the task
      {"x", "-m"},                   // missing value
      {"-m", "--yes", "x"},          // an option is not a value
      {"run"},                       // missing required task
      {"run", "--style", "x"},
      {"create"},
      {"profile", "rename", "a"},
      {"profile", "nosuch"},
      {"start", "foo"},
      {"help", "nosuch"},
      {"x\xff"},                     // invalid UTF-8
      {"--output-format", "xml", "x"},  // not a format
  };
  for (const auto& args : cases) {
    const auto result = run(args);
    EXPECT_EQ(result.status, 2) << args.front();
    EXPECT_THAT(result.err, HasSubstr("Run with --help for more information.")) << args.front();
    EXPECT_EQ(result.out, "") << args.front();
  }
  EXPECT_THAT(run({"--style", "short", "fix"}).err, StartsWith("The following argument was not expected: --style"));
  EXPECT_THAT(run({"--output-format", "xml", "x"}).err,
              StartsWith("--output-format: 'xml' not in {text, json, stream-json}\n"));
}

TEST_F(CommandLine, SubcommandOnlyAsFirstWord) {
  EXPECT_THAT(parse({"run", "x"}), HasSubstr("task=none args=[] command=run task=\"x\""));
  // After an option, "run" is the task and the rest are extra arguments.
  EXPECT_THAT(parse({"--yes", "run", "x"}), HasSubstr("task=\"run\" args=[\"x\"] command=none"));
  EXPECT_THAT(parse({"-m", "gpt-4o", "plan", "f.md"}),
              HasSubstr("model=\"gpt-4o\" yes=false"));
  EXPECT_THAT(parse({"-m", "gpt-4o", "plan", "f.md"}), HasSubstr("task=\"plan\" args=[\"f.md\"]"));
}

TEST_F(CommandLine, ExtraArgumentsAreLiteralFromTheirFirstWord) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Options between the task and the first extra argument are still options.
      {{"summarise", "--model", "gpt-4o-mini", "--bill"}, "model=\"gpt-4o-mini\""},
      {{"summarise", "--model", "gpt-4o-mini", "--bill"}, "bill=true"},
      {{"summarise", "--model", "gpt-4o-mini", "--bill"}, "args=[] command=none"},
      // The re-scan finds options among the shorthand's extra arguments.
      {{"summarise", "notes", "--model", "gpt-4o-mini"}, "model=\"gpt-4o-mini\""},
      {{"summarise", "notes", "--model", "gpt-4o-mini"}, "args=[\"notes\"]"},
      {{"x", "a", "--model"}, "model=none"},
      {{"x", "a", "--model"}, "args=[\"a\"]"},
      {{"x", "a", "--model="}, "model=\"\""},
      {{"x", "a", "-m=gpt"}, "model=\"gpt\""},
      {{"x", "a", "--profile=work", "--log", "--think", "-s", "--no-tools", "--keyring", "-y"},
       "yes=true no_tools=true silent=true bill=false detail=true think=true profile=\"work\" keyring=true"},
      {{"x", "a", "-vy"}, "args=[\"a\", \"-vy\"]"},
      {{"x", "a", "--output-format=stream-json"}, "args=[\"a\"] command=none output_format=\"stream-json\""},
      // An unknown option where the extra arguments start is the first extra argument.
      {{"fix", "--style", "short"}, "args=[\"--style\", \"short\"]"},
      // `run` arguments are never re-scanned.
      {{"run", "x", "a", "--yes"}, "yes=false"},
      {{"run", "x", "a", "--yes"}, "command=run task=\"x\" subtask=none args=[\"a\", \"--yes\"]"},
      {{"run", "x", "--yes", "a"}, "yes=true"},
      // Global options after a subcommand, and attached values.
      {{"profile", "list", "--bill", "-mfoo"}, "model=\"foo\" yes=false no_tools=false silent=false bill=true"},
      {{"profile", "--keyring", "show"}, "keyring=true sandbox=none task=none args=[] command=profile show name=none"},
      {{"profile", "create", "w", "--copy-from", "d"}, "command=profile create name=\"w\" copy_from=\"d\""},
      {{"plan", "f.md", "--subtask", "#review", "a"}, "command=plan task_file=\"f.md\" subtask=\"#review\" args=[\"a\"]"},
      {{"plan", "f.md", "#review", "a"}, "command=plan task_file=\"f.md\" subtask=none args=[\"#review\", \"a\"]"},
      {{"--", "-x", "y"}, "task=\"-x\" args=[\"y\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(parse(c.args), HasSubstr(c.expected)) << testing::PrintToString(c.args);
  }
}

TEST_F(CommandLine, VerbosityCountsAndSaturates) {
  const auto three = [&](std::vector<std::string> args) { return parsed_line(run(std::move(args))); };
  EXPECT_THAT(three({"-vvv", "x"}), HasSubstr("verbose=3 "));
  EXPECT_THAT(three({"x", "a", "-v", "-v", "-v"}), HasSubstr("verbose=3 "));
  std::vector<std::string> many = {"-vv", "x", "a"};
  for (int i = 0; i < 300; ++i) many.emplace_back("-v");
  EXPECT_THAT(three(many), HasSubstr("verbose=255 "));
  // One -v shows informational events but not debug ones.
  const auto info = run({"-v", "-m", "gpt-4o", "x"});
  EXPECT_THAT(info.out, HasSubstr("Overriding model to: gpt-4o"));
  EXPECT_EQ(parsed_line(info), "");
  EXPECT_THAT(run({"-m", "gpt-4o", "x"}).out, Not(HasSubstr("Overriding")));
}

TEST_F(CommandLine, ShorthandWordsActLikeTheirSubcommands) {
  const auto missing_task = run({"--yes", "run"});
  EXPECT_EQ(missing_task.status, 1);
  EXPECT_EQ(missing_task.err, "Error: Missing task. Usage: zorv run <task>\n");

  const auto missing_file = run({"-v", "plan"});
  EXPECT_EQ(missing_file.status, 1);
  EXPECT_EQ(missing_file.err, "Error: Missing task file. Usage: zorv plan <task_file>\n");

  const auto help = run({"-v", "run", "x", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: zorv run"));
  EXPECT_EQ(help.err, "");
}

}  // namespace
}  // namespace zorv::test
