/*
 * Runs process::run_captured, process::run_inheriting and the SIGINT handling of the interrupt
 * module against real sh scripts. Small helpers build shell Commands, read /proc to tell whether a
 * pid still runs, and parse the pids that scripts print. With those pids a test can confirm that
 * background, regrouped or escaped descendants are gone once the call returns. Tests that leave
 * processes behind hold a ChildrenGuard, and tests that set variables in this process unset them
 * right after their calls.
 */
#include "util/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/process_watch.h"
#include "support/temp_home.h"
#include "util/env_rules.h"
#include "util/interrupt.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process::Command;

// The 30 s default keeps a script that never ends from stalling the suite. Tests of time limits
// pass their own.
Command shell(std::string script, std::chrono::milliseconds limit = 30s) {
  Command command;
  command.program = "sh";
  command.arguments = {"-c", std::move(script)};
  command.time_limit = limit;
  return command;
}

// True while `pid` is a process that has not ended (a zombie counts as ended).
bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A missing /proc entry, meaning the process has ended and been reaped, reads as not running.
  if (!std::getline(stat, line)) return false;
  // The state letter sits two characters after the last ')', because the command name in
  // parentheses may itself hold ')' or spaces. For "123 (sleep) S 1 ...", close points at ')' and
  // line[close + 2] is 'S'.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Process ids are reused slowly; the short wait lets SIGKILL take effect before we look.
bool ends_soon(pid_t pid) {
  // Checks every 10 ms, up to 100 times (about one second), before the final look.
  for (int i = 0; i < 100 && process_running(pid); ++i) std::this_thread::sleep_for(10ms);
  return !process_running(pid);
}

// std::stol parses the leading digits and stops at the first non-digit, so for multi-line output
// this yields the first line's number. It throws if the text does not start with a number.
pid_t first_number(const std::string& text) { return static_cast<pid_t>(std::stol(text)); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ProcessRunCaptured, SeparatesStreamsAndReportsExit) {
  struct Case {
    std::string script;
    std::string out;
    std::string err;
    int code;
    int signal;
  };
  // A child ended by a signal reports code -1 together with the signal, as the kill -TERM case
  // shows. The NUL case checks that output is kept as raw bytes.
  const Case cases[] = {
      {"printf out; printf err >&2", "out", "err", 0, 0},
      {"echo fail >&2; exit 3", "", "fail\n", 3, 0},
      {"printf 'a\\0b'", std::string("a\0b", 3), "", 0, 0},
      {"kill -TERM $$", "", "", -1, SIGTERM},
      // Standard input is empty: reading sees its end at once.
      {"cat; read line; echo $?", "1\n", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto run = process::run_captured(shell(c.script));
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->out.kept, c.out);
    EXPECT_EQ(run->err.kept, c.err);
    // With nothing cut off, total_bytes equals the size of what was kept.
    EXPECT_EQ(run->out.total_bytes, c.out.size());
    EXPECT_EQ(run->exit.code, c.code);
    EXPECT_EQ(run->exit.signal, c.signal);
    EXPECT_FALSE(run->exit.timed_out);
    // Here succeeded() follows the code alone, since no case times out and the signal case has
    // code -1.
    EXPECT_EQ(run->exit.succeeded(), c.code == 0);
  }
}

TEST(ProcessRunCaptured, KeepsAtMostKeepBytesAndCountsTheRest) {
  Command command = shell("head -c 100000 /dev/zero; head -c 5 /dev/zero >&2");
  // keep_bytes caps only what is stored. The observer still receives every chunk, so 100000 bytes
  // are counted while 1000 are kept, and the 5 bytes on stderr fit under the cap.
  command.keep_bytes = 1000;
  std::uint64_t observed = 0;
  command.observe_stdout = [&](std::string_view chunk) { observed += chunk.size(); };
  auto run = process::run_captured(command);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out.kept, std::string(1000, '\0'));
  EXPECT_EQ(run->out.total_bytes, 100000u);
  EXPECT_TRUE(run->out.truncated());
  EXPECT_EQ(run->err.kept.size(), 5u);
  EXPECT_FALSE(run->err.truncated());
  EXPECT_EQ(observed, 100000u);
}

TEST(ProcessRunCaptured, UsesWorkingDirectoryAndExtraEnvironment) {
  test::TempDir dir;
  Command command = shell("pwd; printf '%s|%s' \"$GIT_TERMINAL_PROMPT\" \"$ZORV_PROCESS_TEST\"");
  command.working_directory = dir.path();
  // The inherited value "original" must lose to the value in extra_environment, which the expected
  // "replaced" shows.
  command.extra_environment = {{"GIT_TERMINAL_PROMPT", "0"}, {"ZORV_PROCESS_TEST", "replaced"}};
  ::setenv("ZORV_PROCESS_TEST", "original", 1);
  auto run = process::run_captured(command);
  ::unsetenv("ZORV_PROCESS_TEST");
  ASSERT_TRUE(run);
  // pwd ends its line with a newline; printf prints the two values with none.
  EXPECT_EQ(run->out.kept, dir.path().string() + "\n0|replaced");
}

TEST(ProcessRunCaptured, FailsWithTheSystemReasonWhenTheChildCannotStart) {
  Command missing;
  missing.program = "zorv-no-such-program-anywhere";
  auto run = process::run_captured(missing);
  ASSERT_FALSE(run);
  // When the program cannot be executed, the call itself fails with the system's message instead
  // of returning an exit status.
  EXPECT_EQ(run.error().message, "No such file or directory (os error 2)");

  Command bad_dir = shell("true");
  bad_dir.working_directory = "/nonexistent/zorv/dir";
  // An unusable working directory likewise fails the call rather than producing a child exit.
  EXPECT_FALSE(process::run_captured(bad_dir));
}

TEST(ProcessRunCaptured, TimeLimitKillsTheWholeGroupAndKeepsEarlierOutput) {
  const test::ChildrenGuard children;
  const auto start = std::chrono::steady_clock::now();
  // The script prints its background sleep's pid first, so the test can later confirm the time
  // limit killed that process and not only the shell.
  auto run = process::run_captured(shell("sleep 1000 & echo $!; echo partial >&2; sleep 1000", 300ms));
  ASSERT_TRUE(run);
  // The limit is 300 ms. Finishing under 5 s shows the limit cut short the 1000-second sleeps.
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_TRUE(run->exit.timed_out);
  EXPECT_EQ(run->exit.signal, SIGKILL);
  EXPECT_FALSE(run->exit.succeeded());
  EXPECT_EQ(run->err.kept, "partial\n");
  EXPECT_TRUE(ends_soon(first_number(run->out.kept)));
}

TEST(ProcessRunCaptured, CallEndsWhenTheChildEndsEvenIfABackgroundChildHoldsThePipes) {
  const test::ChildrenGuard children;
  const auto start = std::chrono::steady_clock::now();
  // The first background child keeps both pipes open; the second writes nowhere.
  auto run = process::run_captured(shell("sleep 1000 & echo $!; sleep 1000 >/dev/null 2>&1 & echo $!; echo done"));
  ASSERT_TRUE(run);
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_FALSE(run->exit.timed_out);
  EXPECT_EQ(run->exit.code, 0);
  const std::string& out = run->out.kept;
  ASSERT_TRUE(out.ends_with("done\n")) << out;
  // The second pid starts just after the first newline.
  const auto second_line = out.find('\n') + 1;
  EXPECT_TRUE(ends_soon(first_number(out)));
  EXPECT_TRUE(ends_soon(first_number(out.substr(second_line))));
}

// A process that left the group (setsid) and keeps both pipes: the call still ends when the shell
// does, and the process goes with it.
TEST(ProcessRunCaptured, AProcessThatLeftTheGroupCannotHoldTheCallNorOutliveIt) {
  const test::ChildrenGuard children;
  test::TempDir dir;
  // The escaped process writes its pid through fd 3 into this file. Its captured output stays
  // "done\n" alone while it still holds both pipes.
  const std::string pid_file = (dir.path() / "pid").string();
  const auto start = std::chrono::steady_clock::now();
  // The shell waits until the process has left.
  auto run = process::run_captured(shell("setsid sh -c 'echo $$ >&3; exec sleep 1000' 3>'" + pid_file +
                                         "' & while [ ! -s '" + pid_file + "' ]; do sleep 0.01; done; echo done"));
  ASSERT_TRUE(run);
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_EQ(run->exit.code, 0);
  EXPECT_EQ(run->out.kept, "done\n");
  // Passing shows the call also ends a process that moved to its own session, not only members of
  // the shell's group.
  EXPECT_TRUE(ends_soon(first_number(test::read_file(pid_file))));
}

TEST(ProcessRunCaptured, EveryDescendantGoesWhenTheCallEndsHoweverItEnds) {
  const test::ChildrenGuard children;
  test::TempDir dir;
  const std::string pid_file = (dir.path() / "pid").string();
  // Two escapes deep: a session of its own whose child starts a further session.
  const std::string escape = "(setsid sh -c 'setsid sleep 1000 & echo $! > \"" + pid_file +
                             "\"; wait' >/dev/null 2>&1 &); while [ ! -s '" + pid_file + "' ]; do sleep 0.01; done";
  // Both ways a call can end are tried. The pid file is removed first, so the script's wait loop
  // sees only this run's pid.
  for (const bool timed_out : {false, true}) {
    SCOPED_TRACE(timed_out ? "time limit" : "shell ended");
    std::filesystem::remove(pid_file);
    // Without the trailing sleep, the shell exits as soon as the pid file is filled. With it, only
    // the 10 s limit ends the call.
    auto run = process::run_captured(shell(escape + (timed_out ? "; sleep 1000" : ""), 10s));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit.timed_out, timed_out);
    const std::string pid_text = test::read_file(pid_file);
    ASSERT_FALSE(pid_text.empty());
    // The recorded pid is the innermost sleep, two new sessions away from the shell.
    EXPECT_TRUE(ends_soon(first_number(pid_text)));
  }
}

TEST(ProcessRunCaptured, ChildrenStartInASessionOfTheirOwn) {
  // The sixth field of /proc/PID/stat is the session.
  auto run = process::run_captured(shell("read -r _ _ _ _ _ sid _ < /proc/$$/stat; echo $sid; echo $$"));
  ASSERT_TRUE(run);
  const std::string& out = run->out.kept;
  ASSERT_NE(out.find('\n'), std::string::npos) << out;
  // Equal numbers mean the shell's session id is its own pid, so it leads a session of its own.
  EXPECT_EQ(first_number(out), first_number(out.substr(out.find('\n') + 1))) << out;
}

TEST(ProcessRunCaptured, WithheldVariablesNeverReachAChild) {
  env_rules::withhold_from_children("ZORV_PROCESS_TEST_SECRET");
  ::setenv("ZORV_PROCESS_TEST_SECRET", "s3cret", 1);
  ::setenv("ZORV_PROCESS_TEST_PLAIN", "plain", 1);
  auto inherited = process::run_captured(shell("env"));
  // A value the caller hands over on purpose still arrives.
  Command given = shell("env");
  given.extra_environment = {{"ZORV_PROCESS_TEST_SECRET", "handed-over"}};
  auto explicit_run = process::run_captured(given);
  ::unsetenv("ZORV_PROCESS_TEST_SECRET");
  ::unsetenv("ZORV_PROCESS_TEST_PLAIN");
  ASSERT_TRUE(inherited && explicit_run);
  EXPECT_EQ(inherited->out.kept.find("s3cret"), std::string::npos);
  EXPECT_NE(inherited->out.kept.find("ZORV_PROCESS_TEST_PLAIN=plain\n"), std::string::npos);
  EXPECT_NE(explicit_run->out.kept.find("ZORV_PROCESS_TEST_SECRET=handed-over\n"), std::string::npos);
}

TEST(ProcessRunCaptured, OutputWrittenJustBeforeTheEndIsKept) {
  const test::ChildrenGuard children;
  // The direct child ends while its background child's last output is already in the pipe.
  auto run = process::run_captured(shell("(printf late; sleep 1000) & sleep 0.2"));
  ASSERT_TRUE(run);
  // The call must read what is already buffered in the pipe after the direct child ends, even
  // though the writer is still alive.
  EXPECT_EQ(run->out.kept, "late");
}

TEST(ProcessRunCaptured, HugeOutputKeepsMemorySmall) {
  // 536870912 bytes is 512 MiB. All of it is counted while only keep_bytes of it is stored.
  Command command = shell("head -c 536870912 /dev/zero");
  command.keep_bytes = 65536;
  auto run = process::run_captured(command);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out.total_bytes, 536870912u);
  EXPECT_EQ(run->out.kept.size(), 65536u);
}

TEST(ProcessRunInheriting, ReturnsTheExitStatus) {
  const test::ChildrenGuard children;
  // command -v "$1" succeeds only when the named program is found. With sh -c, the argument after
  // the script becomes $0 and the next one becomes $1, so this run looks up sh itself.
  const std::string script = R"(command -v "$1" >/dev/null 2>&1)";
  Command found;
  found.program = "sh";
  found.arguments = {"-c", script, "sh", "sh"};
  auto present = process::run_inheriting(found);
  ASSERT_TRUE(present);
  EXPECT_EQ(present->code, 0);

  Command missing = found;
  // Replacing the last argument changes only $1, so the same script now looks up a program that
  // does not exist.
  missing.arguments.back() = "zorv-no-such-program-anywhere";
  auto absent = process::run_inheriting(missing);
  ASSERT_TRUE(absent);
  EXPECT_NE(absent->code, 0);
  EXPECT_FALSE(absent->succeeded());

  // run_inheriting enforces the time limit too, and reports timed_out once the 200 ms is up.
  Command endless = shell("sleep 1000", 200ms);
  auto stopped = process::run_inheriting(endless);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->timed_out);
}

TEST(ProcessInterrupt, SigintKillsTheRunningGroupAndExitsWith130) {
  const test::ChildrenGuard children;
  test::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  // The forked child plays the program. It installs the interrupt handlers and then runs a
  // captured script, so SIGINT arrives while a call is in progress.
  const pid_t zorv_like = ::fork();
  ASSERT_GE(zorv_like, 0);
  if (zorv_like == 0) {
    interrupt::install_handlers();
    auto run = process::run_captured(shell("sleep 1000 & echo $! > '" + pid_file.string() + "'; wait", 60s));
    ::_exit(run ? 0 : 1);
  }
  std::string pid_text;
  // Waits up to 500 × 10 ms (5 s) for a full line. echo writes the newline last, so a seen newline
  // means the pid is complete and the call is already under way.
  for (int i = 0; i < 500 && (pid_text = test::read_file(pid_file)).find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(pid_text.find('\n'), std::string::npos);
  ::kill(zorv_like, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(zorv_like, &status, 0), zorv_like);
  ASSERT_TRUE(WIFEXITED(status));
  // 130 is 128 plus SIGINT's number, 2.
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // Passing shows the handler killed the running group before the process exited.
  EXPECT_TRUE(ends_soon(first_number(pid_text)));
}

}  // namespace
}  // namespace zorv
