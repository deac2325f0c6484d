/*
 * Tests the shell tool through `make_shell_tool()->execute` and, where a time limit matters,
 * through `run_shell_command`. The layout is stdout first, then a newline, then "[stderr] " and
 * stderr. "(no output)" stands for two empty streams, and the exit status is ignored. The combined
 * text is cut at 65536 bytes and a note gives the total byte count. Other tests cover argument
 * errors, a shell that cannot start, the working directory and input, the time limit, background
 * children and peak memory on huge output.
 */
#include "tools/shell.h"

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process_watch.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/builtin.h"
#include "tools/path_guard.h"

namespace zorv::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

Result<std::string> run_shell(const json& arguments) { return make_shell_tool()->execute(arguments); }

TEST(ShellTool, ResultLayout) {
  // 65535 'a's plus "ééé" (2 bytes each) makes 65541 bytes. The cut at 65536 lands inside the
  // first "é", so only the 65535 'a's remain.
  const std::string a65535(65535, 'a');
  // Stdout "out" and stderr "err" give "out\n[stderr] err". When stdout already ends in a newline,
  // the joining newline still follows, which gives the blank line in "out\n\n[stderr] err\n".
  const std::pair<std::string, std::string> cases[] = {
      {"true", "(no output)"},
      {"printf ''; printf '' >&2", "(no output)"},
      {"echo only-err >&2", "[stderr] only-err\n"},
      {"printf out; printf err >&2", "out\n[stderr] err"},
      {"echo out; echo err >&2", "out\n\n[stderr] err\n"},
      // The exit status does not matter: a failing command is a normal result.
      {"echo 'ls: cannot access x' >&2; exit 1", "[stderr] ls: cannot access x\n"},
      {"echo partial; exit 7", "partial\n"},
      // Invalid bytes become U+FFFD.
      {"printf 'a\\377b'", "a\xEF\xBF\xBD" "b"},
      {"head -c 70000 /dev/zero | tr '\\0' x",
       std::string(65536, 'x') + "\n\n[truncated — 70000 bytes total, showing first 65536]"},
      // A character across the cut is left out whole.
      {"head -c 65535 /dev/zero | tr '\\0' a; printf 'ééé'",
       a65535 + "\n\n[truncated — 65541 bytes total, showing first 65536]"},
  };
  for (const auto& [command, expected] : cases) {
    auto result = run_shell({{"command", command}});
    ASSERT_TRUE(result) << command << ": " << result.error().message;
    EXPECT_EQ(*result, expected) << command;
  }
}

TEST(ShellTool, BothStreamsLargeAreCutAsOneText) {
  const std::string command = "head -c 40000 /dev/zero | tr '\\0' o; head -c 40000 /dev/zero | tr '\\0' e >&2";
  auto result = run_shell({{"command", command}});
  ASSERT_TRUE(result);
  // 40000 'o's, the "\n[stderr] " joint and 40000 'e's make 80010 bytes. They are cut once as one
  // text by `truncate_output`, not stream by stream.
  EXPECT_EQ(*result, truncate_output(std::string(40000, 'o') + "\n[stderr] " + std::string(40000, 'e')));
}

TEST(ShellTool, MissingCommandArgument) {
  // Every shape without a string "command" gives the same error: an empty object, a number,
  // another key, a bare string or null.
  for (const json& arguments : {json::object(), json{{"command", 5}}, json{{"cmd", "ls"}}, json("ls"), json()}) {
    auto result = run_shell(arguments);
    ASSERT_FALSE(result) << arguments.dump();
    EXPECT_EQ(result.error().message, "Missing 'command' argument");
  }
}

TEST(ShellTool, FailsWhenShCannotBeStarted) {
  test::TempDir empty;
  test::ScopedEnv env;
  // With PATH pointing at an empty directory no `sh` can be found, so the error carries the OS
  // message and its code.
  env.set("PATH", empty.path().string());
  auto result = run_shell({{"command", "echo hi"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to execute command: No such file or directory (os error 2)");
}

TEST(ShellTool, RunsInTheCurrentDirectoryWithEmptyInput) {
  test::TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // `cat` ending at once with nothing shows stdin is empty. `pwd` shows the command runs in the
  // test's current directory.
  auto result = run_shell({{"command", "pwd; cat; echo end"}});
  // The directory is restored before any ASSERT can return early, so later tests do not run inside
  // the removed temporary directory.
  std::filesystem::current_path(old);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, dir.path().string() + "\nend\n");
}

TEST(ShellTool, TimeLimitStopsTheCommandAndShowsItsOutputSoFar) {
  const test::ChildrenGuard children;
  const auto start = std::chrono::steady_clock::now();
  auto result = run_shell_command("echo before; echo warn >&2; sleep 1000", 300ms);
  // Finishing well under 5 s shows the 1000 s sleep was stopped, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(result);
  // The 300 ms limit is written as "0.3 s". The output gathered so far keeps the normal layout.
  EXPECT_EQ(result.error().message,
            "Command stopped after 0.3 s because it did not finish in time. Output until then:\n"
            "before\n\n[stderr] warn\n");
  auto silent = run_shell_command("sleep 1000", 200ms);
  ASSERT_FALSE(silent);
  // A command that printed nothing still ends its timeout message with "(no output)".
  EXPECT_TRUE(silent.error().message.ends_with("Output until then:\n(no output)"));
}

TEST(ShellTool, BackgroundChildDoesNotHoldTheCall) {
  const test::ChildrenGuard children;
  const auto start = std::chrono::steady_clock::now();
  // The backgrounded sleep inherits the shell's output streams. A quick return with only
  // "started\n" shows the call does not wait for that child.
  auto result = run_shell({{"command", "sleep 1000 & echo started"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "started\n");
}

TEST(ShellTool, GigabytesOfOutputKeepMemorySmall) {
  // Resets the peak so that earlier tests do not hide a rise (ignored where unsupported).
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = test::peak_rss_kib();
  auto result = run_shell({{"command", "head -c 3G /dev/zero"}});
  const long after = test::peak_rss_kib();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ends_with("\n\n[truncated — 3221225472 bytes total, showing first 65536]"));
  // The result is exactly 65536 bytes of output plus the note. 3G from `head` is 3 × 1024³ =
  // 3221225472 bytes.
  EXPECT_EQ(result->size(), 65536 + std::string("\n\n[truncated — 3221225472 bytes total, showing first 65536]").size());
  ASSERT_GT(before, 0);
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer keeps freed blocks in quarantine, so RSS says nothing there
  // The peak may grow by less than 16 × 1024 KiB, so the 3 GiB of output must be read and dropped
  // as it comes, never held whole.
  EXPECT_LT(after - before, 16 * 1024) << "peak RSS grew from " << before << " KiB to " << after << " KiB";
#endif
}

}  // namespace
}  // namespace zorv::tools
