#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace zorv::test {

// Makes this process the reaper of orphaned descendants: a process that a program started and
// left behind when it ended becomes a child of this process, where a test can find it.
void adopt_orphans();

// The processes whose parent is this process and that have not been reaped.
std::vector<pid_t> child_processes();

// Whether `pid` is running (a zombie waiting to be reaped counts as ended).
bool process_running(pid_t pid);

// Whether `pid` is stopped by a signal (SIGSTOP, SIGTSTP, SIGTTIN or SIGTTOU).
bool process_stopped(pid_t pid);

// The children of this process still running after waiting up to `patience` for them to end;
// a process killed a moment ago needs a little while to go. Call only when no child this
// process started itself should still be running.
std::vector<pid_t> children_still_running(std::chrono::milliseconds patience = std::chrono::seconds(5));

// The number of threads of this process.
std::size_t thread_count();

// The peak resident memory of this process so far, in KiB (-1 when /proc cannot tell).
long peak_rss_kib();

// Kills and reaps every child of this process but those in `spare`, so that one case's
// leftovers do not count against the next. Works in rounds: the children of a killed process
// become this process's children once adopt_orphans was called, and go in the next round.
void kill_and_reap_children(const std::vector<pid_t>& spare = {});

// Kills whatever processes a test started, when it goes out of scope, also when the test failed
// half-way: a `sleep 1000` the code under test should have ended is not left running. Adopts
// orphans from its creation on; the children already running then are spared.
class ChildrenGuard {
 public:
  ChildrenGuard();
  ~ChildrenGuard();
  ChildrenGuard(const ChildrenGuard&) = delete;
  ChildrenGuard& operator=(const ChildrenGuard&) = delete;

 private:
  std::vector<pid_t> spare_;
};

}  // namespace zorv::test
