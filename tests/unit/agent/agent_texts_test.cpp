// The texts the agent loop builds: system prompt variants, retry messages, and the program name
// of a shell command for the missing-command check.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/missing_command.h"
#include "agent/retry_messages.h"
#include "agent/system_prompt.h"

namespace zorv::agent {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Each row gives a command and the program name expected from it. std::nullopt means no name is
// found, as with a bare assignment list, a `;` inside the first word or a quoted assignment value.
TEST(ShellProgramName, Examples) {
  const struct {
    const char* command;
    std::optional<std::string> program;
  } cases[] = {
      {"FOO=1 sudo -E nohup-tool --x", "nohup-tool"},
      {"env -i A=1 B=2 perl x.pl", "perl"},
      {"nohup ./run.sh", "./run.sh"},
      {"echo $(ls)", "echo"},
      {"x;y z", std::nullopt},
      {"time -p command -v ls", "command"},  // only one prefix word is skipped
      {"A=1 B=2", std::nullopt},
      {"   ", std::nullopt},
      {"=x ls", std::nullopt},
      {"s=$(sed -n 1p f) && echo $s", std::nullopt},  // the value runs on; "-n" is no program
      {"A='x y' ls", std::nullopt},
      {"A=$HOME ls", "ls"},
      {"-x", std::nullopt},  // an empty name is no assignment, and "=" is no program character
  };
  // SCOPED_TRACE names the command in any failure from this loop, since all the rows share one
  // EXPECT_EQ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(shell_program_name(c.command), c.program);
  }
}

// The limit counts characters. "äöüß" holds 8 bytes, and cutting it to 2 keeps "äö" plus "...".
// "日本語" is 9 bytes but only 3 characters, so it fits and gets no ellipsis.
TEST(CutToChars, CountsCharactersNotBytes) {
  EXPECT_EQ(cut_to_chars("abc", 3), "abc");
  EXPECT_EQ(cut_to_chars("abcd", 3), "abc...");
  EXPECT_EQ(cut_to_chars("äöüß", 2), "äö...");
  EXPECT_EQ(cut_to_chars("日本語", 3), "日本語");
}

// A lone denial yields no hint. Adding a failure whose text holds "Not Found" adds a hint after
// the numbered list.
TEST(FailureSummary, HintAppearsForNotFoundInAnyCase) {
  const FailedCall plain[] = {{"file_read", "Error: denied"}};
  EXPECT_THAT(failure_summary(plain), Not(HasSubstr("Hint:")));
  const FailedCall missing[] = {{"file_read", "Error: denied"}, {"http_get", "HTTP 404 Not Found"}};
  const std::string summary = failure_summary(missing);
  EXPECT_THAT(summary, HasSubstr("Failed calls:\n1. file_read: Error: denied\n2. http_get: HTTP 404 Not Found\nHint: "));
  // A 300-character failure is cut to 280 characters followed by "...".
  const FailedCall long_failure[] = {{"shell", std::string(300, 'x')}};
  EXPECT_THAT(failure_summary(long_failure), HasSubstr("1. shell: " + std::string(280, 'x') + "..."));
}

// The matches span section boundaries, so the blank lines and the order between rules, response
// contract and environment are pinned, not just the words.
TEST(SystemPrompt, PlanAndThinkVariants) {
  const std::string plain = build_system_prompt({}, "linux", "/w");
  EXPECT_THAT(plain, HasSubstr("Rules:\n- If the task requires action (file operations, commands, translations, "
                               "etc.), execute it using tools. Do not just describe what you would do.\n- If you can"));
  // In the plain variant the ask and think lines are absent, leaving blank lines before the
  // response contract.
  EXPECT_THAT(plain, HasSubstr("only call tools when necessary.\n\n\n- Final response contract"));
  EXPECT_THAT(plain, HasSubstr("\"state\": \"success\" | \"fail\",\n    \"output\""));
  EXPECT_THAT(plain, HasSubstr("\"description\": \"<reason/explanation>\",\n    \"thinking\": \"<optional>\"\n  }\n\n- Use"));
  EXPECT_THAT(plain, HasSubstr("Environment:\n- OS: linux\n- Working directory: /w\n"));

  // With allow_proceeding and think set, the rule about executing tasks is gone and the ask and
  // think-mode rules are added.
  const std::string plan = build_system_prompt({.allow_proceeding = true, .think = true}, "linux", "/w");
  EXPECT_THAT(plan, HasSubstr("Rules:\n- If you can answer"));
  EXPECT_THAT(plan, HasSubstr("only call tools when necessary.\n- Use `ask` when you want to clarify the user's "
                              "intent, confirm a plan, or let them choose between options.\n- Think mode is enabled. "
                              "Include your full reasoning chain inside <think>...</think> before the final answer."
                              "\n\n- Final response contract"));
  // The plan variant adds a "proceeding" state and an arguments field to the response contract.
  EXPECT_THAT(plan, HasSubstr("\"fail\" | \"proceeding\",\n"));
  EXPECT_THAT(plan, HasSubstr("\"description\": \"<reason/explanation>\",\n    \"arguments\": {\"prompt\":\"...\", "
                              "\"options\":[\"...\"]} | \"prompt text\" | null,\n    \"thinking\""));
  EXPECT_THAT(plan, HasSubstr("  }\n- If additional input is still needed, use `\"state\":\"proceeding\"` and provide "
                              "`arguments`.\n- Use"));
}

TEST(SystemPrompt, OneSentenceSaysWhatTheSandboxConfines) {
  // Without a sandbox mode, no sandbox sentence follows the working directory line.
  EXPECT_THAT(build_system_prompt({}, "linux", "/w"), EndsWith("- Working directory: /w\n"));

  const std::string read_only = build_system_prompt({.sandbox = sandbox::Mode::ReadOnly}, "linux", "/w");
  EXPECT_THAT(read_only, EndsWith("- Working directory: /w\n- Sandbox: shell and git commands run in a read-only "
                                  "sandbox: they can read files (not zorv's own settings) but write none; they have "
                                  "no network access (only Unix sockets), so a write they report as \"Permission "
                                  "denied\" or \"Operation not permitted\" was blocked on purpose and must not be "
                                  "retried.\n"));

  // With sandbox_network set, the workspace sentence says nothing about network access.
  const std::string workspace =
      build_system_prompt({.sandbox = sandbox::Mode::WorkspaceWrite, .sandbox_network = true}, "linux", "/w");
  EXPECT_THAT(workspace, EndsWith("- Sandbox: shell and git commands run in a sandbox: they can write only inside the "
                                  "working directory and $TMPDIR, with .git/config and .git/hooks read-only, so an "
                                  "action they report as \"Permission denied\", \"Operation not permitted\" or "
                                  "\"Read-only file system\" was blocked on purpose and must not be retried.\n"));
}

TEST(SystemPrompt, PlaceholdersInTheDirectoryAreLeftAlone) {
  // A {{os}} in the directory is inserted as written, not replaced by the OS name.
  const std::string prompt = build_system_prompt({}, "linux", "/tmp/{{os}}");
  EXPECT_THAT(prompt, HasSubstr("- Working directory: /tmp/{{os}}\n"));
}

}  // namespace
}  // namespace zorv::agent
