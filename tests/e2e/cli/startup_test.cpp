// Start-up: the .env file, the diagnostic log's colour rule, the usage summary and the error report.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kSummaryZero =
    "\n=== Billing Summary ===\nAPI calls: 0\nInput tokens: 0\nOutput tokens: 0\n";

TEST(Startup, DotEnvTwoLevelsUpIsLoadedWithoutOverridingTheEnvironment) {
  ZorvHome home;
  home.write("project/.env",
             "# settings\n"
             "export ZORV_PROFILE=ignored\n"
             "NO_COLOR='1'\n");
  std::filesystem::create_directories(home.home() / "project/a/b");
  RunSpec invocation;
  invocation.args = {"-v", "-m", "m1", "x"};
  invocation.cwd = home.home() / "project/a/b";

  // From the .env: NO_COLOR=1 turns the log's colours off.
  auto plain = home.run(invocation);
  EXPECT_THAT(plain.out, HasSubstr("info"));
  EXPECT_THAT(plain.out, Not(HasSubstr("\x1b[")));

  // The environment's own (empty) value wins, and an empty NO_COLOR keeps the log coloured.
  invocation.env["NO_COLOR"] = "";
  auto coloured = home.run(invocation);
  EXPECT_THAT(coloured.out, HasSubstr("\x1b["));
  EXPECT_THAT(coloured.out, HasSubstr("Overriding model to: m1"));
}

TEST(Startup, MalformedDotEnvLineStopsLoadingButKeepsEarlierValues) {
  ZorvHome home;
  home.write(".env", "NO_COLOR=1\nthis line is not an assignment\n");
  const auto result = home.run({"-v", "-m", "m1", "x"});
  EXPECT_THAT(result.out, HasSubstr("Overriding model to: m1"));
  EXPECT_THAT(result.out, Not(HasSubstr("\x1b[")));
}

TEST(Startup, BillSummaryComesBeforeTheErrorReport) {
  ZorvHome home;
  RunSpec invocation;
  invocation.args = {"--bill", "--yes", "run"};
  invocation.merge_stderr = true;
  const auto result = home.run(invocation);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, std::string(kSummaryZero) + "Error: Missing task. Usage: zorv run <task>\n");
}

TEST(Startup, BillSummaryAfterSuccessfulCommand) {
  ZorvHome home;
  const auto result = home.run({"-v", "run", "--help", "--bill"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, Not(HasSubstr("Billing")));  // help ends the process at once
  const auto help = home.run({"-v", "--bill", "run", "x", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: zorv run"));
  EXPECT_THAT(help.out, EndsWith(kSummaryZero));
}

// colour follows NO_COLOR's presence and whether standard output is a terminal.
TEST(Startup, SummaryColoursOnlyOnATerminalWithoutNoColor) {
  ZorvHome home;
  auto env = home.environment();
  {
    PtySession session(zorv_binary(), {"--bill", "--yes", "run"}, env, home.home().string());
    EXPECT_EQ(session.wait_exit(), 1);
    EXPECT_THAT(session.raw_output(), HasSubstr("\x1b[35m=== Billing Summary ===\x1b[0m"));
    EXPECT_THAT(session.raw_output(), HasSubstr("\x1b[36mAPI calls:\x1b[0m 0"));
  }
  env["NO_COLOR"] = "";
  {
    PtySession session(zorv_binary(), {"--bill", "--yes", "run"}, env, home.home().string());
    EXPECT_EQ(session.wait_exit(), 1);
    EXPECT_THAT(session.raw_output(), HasSubstr("\n=== Billing Summary ===\r\nAPI calls: 0"));
  }
}

// Help and version are output too: when they cannot be written, the command fails.
TEST(Startup, HelpAndVersionThatCannotBeWrittenFail) {
  ZorvHome home;
  for (const char* args : {"--version", "--help", "help run", "run --help", "--bill run --help"}) {
    const auto result = run_process("/bin/sh", {"-c", std::string("\"$0\" ") + args + " > /dev/full", zorv_binary()},
                                    home.environment(), RunSpec{});
    EXPECT_EQ(result.status, 1) << args;
    EXPECT_THAT(result.err, StartsWith("Error: Failed to print ")) << args;
  }
}

// Running out of memory (here: a piped text larger than the address space allows) is reported
// like any other failure, not by an abort and a core dump.
TEST(Startup, ExhaustedMemoryIsReportedAsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory at start, beyond any small ulimit -v";
#endif
  ZorvHome home;
  auto env = home.environment();
  env["CI"] = "1";
  const auto result = run_process(
      "/bin/sh", {"-c", "head -c 268435456 /dev/zero 2>/dev/null | (ulimit -v 65536; exec \"$0\" --no-tools x)", zorv_binary()},
      env, RunSpec{});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Out of memory\n");
}

}  // namespace
}  // namespace zorv::test

namespace zorv::test {
namespace {

// Start-up loads nothing a command does not use: libcurl and libsecret (with their dozens of
// dependencies) are opened only when a request or a keyring lookup is made.
TEST(Startup, HeavyLibrariesAreLoadedOnlyWhenUsed) {
  ZorvHome home;
  RunSpec invocation;
  invocation.env = {{"LD_DEBUG", "files"}, {"CI", "1"}};
  invocation.args = {"--version"};
  const auto version = home.run(invocation);
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.err, Not(HasSubstr("libcurl")));
  EXPECT_THAT(version.err, Not(HasSubstr("libsecret")));

  // A run that reaches the network and the keyring loads both.
  home.write(".config/zorv/config.toml", "provider = \"ollama\"\nprovider_base_url = \"http://127.0.0.1:9/v1\"\n");
  invocation.args = {"--keyring", "--no-tools", "x"};
  const auto run = home.run(invocation);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("libcurl"));
  EXPECT_THAT(run.err, HasSubstr("libsecret"));
}

}  // namespace
}  // namespace zorv::test
