/*
 * Exercises LiveChild, a child that keeps running while the test writes to it through write_some
 * and reads its replies from output_fd. Each test holds a ChildrenGuard for its whole body and
 * drives a shell script, reading one reply line at a time with a polling helper. The tests check
 * three things: the child survives the end of an unrelated run_captured call, a write to a child
 * that closed its input comes back as an error instead of a SIGPIPE, and stop ends the child along
 * with a background member of its group.
 */
#include "util/live_child.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/process_watch.h"

namespace zorv::process {
namespace {

using namespace std::chrono_literals;

Command shell(std::string script) {
  Command command;
  command.program = "sh";
  command.arguments = {"-c", std::move(script)};
  return command;
}

// Reads one line from `fd` (a non-blocking pipe), waiting up to several seconds for it.
std::string read_line(int fd) {
  std::string line;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // Polling wakes at least every 100 ms, so a late line is seen promptly. After 10 s the partial
  // text read so far is returned, which makes a stalled child fail the comparison rather than hang
  // the test.
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd ready{fd, POLLIN, 0};
    ::poll(&ready, 1, 100);
    char c;
    // Reading one byte at a time consumes nothing past the newline. A read that returns 0 or
    // fails, as on an empty non-blocking pipe, drops back to polling.
    while (::read(fd, &c, 1) == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  return line;
}

TEST(LiveChild, OutlivesTheOrphanSweepOfOtherCalls) {
  const test::ChildrenGuard children;
  auto live = LiveChild::start(shell("while read line; do echo \"got $line\"; done"));
  ASSERT_TRUE(live) << live.error().message;
  // A call whose background child is swept away when it ends.
  auto call = run_captured(shell("sleep 1000 & echo started"));
  ASSERT_TRUE(call);
  auto written = (*live)->write_some("ping\n");
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 5u);
  EXPECT_EQ(read_line((*live)->output_fd()), "got ping");
  EXPECT_FALSE((*live)->ended());
}

TEST(LiveChild, WritingToAChildThatStoppedReadingFailsWithoutSigpipe) {
  const test::ChildrenGuard children;
  auto live = LiveChild::start(shell("exec 0<&-; echo ready; exec sleep 1000"));
  ASSERT_TRUE(live) << live.error().message;
  // Waiting for "ready" ensures the script has already closed its input before the write is tried.
  ASSERT_EQ(read_line((*live)->output_fd()), "ready");
  auto written = (*live)->write_some("anyone there?\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Broken pipe (os error 32)");
}

TEST(LiveChild, StopEndsAChildThatIgnoresTheEndOfItsInputAndItsGroup) {
  const test::ChildrenGuard children;
  auto live = LiveChild::start(shell("sleep 1000 & echo $!; exec sleep 1000"));
  ASSERT_TRUE(live) << live.error().message;
  // The script prints the pid of its background sleep and then execs into a second sleep, so
  // neither process ever reads its input.
  const pid_t in_group = std::stoi(read_line((*live)->output_fd()));
  const auto start = std::chrono::steady_clock::now();
  const Exit exit = (*live)->stop();
  // The three-second bound fails a stop that waits for a child to notice the end of its input.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(exit.signal, SIGKILL);
  EXPECT_FALSE(test::process_running(in_group));
  EXPECT_TRUE(test::children_still_running(0ms).empty());
}

} // namespace
} // namespace zorv::process
