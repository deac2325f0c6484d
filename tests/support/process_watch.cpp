/*
 * Reads this process's children, threads and memory from /proc and removes leftover children after
 * a test. `stat_of` parses /proc/<pid>/stat, and `child_processes`, `process_running` and
 * `process_stopped` all depend on it; `children_still_running` polls them until none run or time
 * runs out. ChildrenGuard lists the children present when it is built, turns on subreaping, and on
 * destruction kills and reaps every other child generation by generation.
 */
#include "support/process_watch.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_home.h"

namespace zorv::test {

namespace {

// The fields of /proc/<pid>/stat after the command name: the state letter and the parent.
struct StatFields {
  char state = '?';
  pid_t parent = 0;
};

// Searches from the last ") " because the command name may itself contain spaces and parentheses;
// for "7 (a) b) S 1 …" the state is 'S' and the parent 1. If the text is too short or the marker
// is missing, the result is nullopt.
std::optional<StatFields> stat_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto name_end = stat.rfind(") ");
  if (name_end == std::string::npos || name_end + 4 >= stat.size()) return std::nullopt;
  StatFields fields;
  fields.state = stat[name_end + 2];
  fields.parent = static_cast<pid_t>(std::stol(stat.substr(name_end + 4)));
  return fields;
}

}  // namespace

void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  std::error_code ec;
  // The error code makes a failure to list /proc give an empty list instead of throwing; entries
  // whose names are not all digits are not processes.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // A process that ended between listing and reading gives no fields and is skipped.
    if (const auto fields = stat_of(pid); fields && fields->parent == ::getpid()) children.push_back(pid);
  }
  return children;
}

bool process_running(pid_t pid) {
  const auto fields = stat_of(pid);
  // 'Z' is a zombie and 'X' a dead process, and both count as ended.
  return fields && fields->state != 'Z' && fields->state != 'X';
}

bool process_stopped(pid_t pid) {
  const auto fields = stat_of(pid);
  return fields && fields->state == 'T';
}

std::vector<pid_t> children_still_running(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    std::vector<pid_t> running;
    for (const pid_t pid : child_processes()) {
      if (process_running(pid)) running.push_back(pid);
    }
    // The list is checked one last time once the deadline has passed; in between, it is checked
    // every 20 ms.
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::size_t thread_count() {
  std::size_t count = 0;
  std::error_code ec;
  // /proc/self/task holds one entry per thread; a listing error stops the count where it is.
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmHWM:   1234 kB"; stol skips the leading blanks and stops before the
    // unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

void kill_and_reap_children(const std::vector<pid_t>& spare) {
  // Bounded: each round reaches one generation deeper.
  for (int round = 0; round < 50; ++round) {
    std::vector<pid_t> children = child_processes();
    std::erase_if(children, [&](pid_t pid) { return std::ranges::find(spare, pid) != spare.end(); });
    // Each kill is followed by waitpid, so a killed child does not stay listed as a zombie in the
    // next round.
    if (children.empty()) return;
    for (const pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

// The children are listed before subreaping starts, so only those already running are spared.
ChildrenGuard::ChildrenGuard() : spare_(child_processes()) { adopt_orphans(); }

ChildrenGuard::~ChildrenGuard() { kill_and_reap_children(spare_); }

}  // namespace zorv::test
