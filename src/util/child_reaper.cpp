#include "util/child_reaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zorv::child_reaper {

namespace {

// Everything here runs in signal handlers too: no allocation, no locks, no stdio; only system
// calls on fixed buffers.

// A fork bomb re-populates zorv's children faster than a round kills them; the bound ends the
// sweep all the same.
constexpr int kMaxRounds = 64;
constexpr std::size_t kMaxPerRound = 512;
// A killed process ends at once unless it sits in an uninterruptible wait (a hung network file
// system); then zorv goes on without it.
constexpr std::int64_t kReapPatienceNanos = 5'000'000'000;
constexpr long kReapPollNanos = 1'000'000;

// A fixed list of process ids.
struct PidList {
  pid_t ids[kMaxPerRound];
  std::size_t count = 0;

  void add(pid_t pid) {
    if (count < kMaxPerRound && !contains(pid)) ids[count++] = pid;
  }
  bool contains(pid_t pid) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (ids[i] == pid) return true;
    }
    return false;
  }
};

// The layout getdents64 fills in.
struct DirEntry64 {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// The decimal number `text` stands for, or -1 when it is not one.
long number_in(const char* text) {
  if (*text == '\0') return -1;
  long value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9' || value > 100'000'000) return -1;
    value = value * 10 + (*text - '0');
  }
  return value;
}

// Calls `visit(number)` for every entry of the directory `path` whose name is a number.
template <class Visit>
void for_each_numbered_entry(const char* path, Visit visit) {
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long filled = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (filled <= 0) break;
    for (long at = 0; at < filled;) {
      const auto* entry = reinterpret_cast<const DirEntry64*>(buffer + at);
      if (const long number = number_in(entry->name); number > 0) visit(static_cast<pid_t>(number));
      at += entry->length;
    }
  }
  ::close(dir);
}

// Writes "<prefix><number><suffix>" into `out` (at least 64 bytes).
void compose_path(char* out, const char* prefix, long number, const char* suffix) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (*prefix != '\0') *out++ = *prefix++;
  while (n > 0) *out++ = digits[--n];
  while (*suffix != '\0') *out++ = *suffix++;
  *out = '\0';
}

// Reads up to `size` - 1 bytes of the file `path` into `buffer`, NUL-terminated; -1 when the
// file cannot be opened.
long read_text(const char* path, char* buffer, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t filled = 0;
  while (filled + 1 < size) {
    const ssize_t n = ::read(fd, buffer + filled, size - 1 - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  buffer[filled] = '\0';
  return static_cast<long>(filled);
}

// Adds the ids listed in a /proc/self/task/<tid>/children file; false when the system has none.
bool add_listed_children(pid_t task, PidList& children) {
  char path[64];
  compose_path(path, "/proc/self/task/", task, "/children");
  char text[4096];
  if (read_text(path, text, sizeof text) < 0) return false;
  long value = -1;
  for (const char* c = text;; ++c) {
    if (*c >= '0' && *c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (*c - '0');
      continue;
    }
    if (value > 0) children.add(static_cast<pid_t>(value));
    value = -1;
    if (*c == '\0') break;
  }
  return true;
}

// Whether /proc/<pid>/stat names `parent` as the parent of `pid`.
bool has_parent(pid_t pid, pid_t parent) {
  char path[64];
  compose_path(path, "/proc/", pid, "/stat");
  char text[256];
  if (read_text(path, text, sizeof text) <= 0) return false;
  // "pid (name) state ppid ...": the name may hold anything, so look after its last ")".
  const char* after_name = nullptr;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ')') after_name = c;
  }
  if (after_name == nullptr || after_name[1] != ' ' || after_name[2] == '\0' || after_name[3] != ' ') return false;
  long value = 0;
  for (const char* c = after_name + 4; *c >= '0' && *c <= '9'; ++c) value = value * 10 + (*c - '0');
  return value == parent;
}

// zorv's children: from each thread's children list, or where the system keeps none, from the
// parent named in every process's status.
void list_children(PidList& children) {
  bool listed = false;
  for_each_numbered_entry("/proc/self/task",
                          [&](pid_t task) { listed = add_listed_children(task, children) || listed; });
  if (listed) return;
  const pid_t self = ::getpid();
  for_each_numbered_entry("/proc", [&](pid_t pid) {
    if (has_parent(pid, self)) children.add(pid);
  });
}

std::int64_t now_nanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Reaps `pid` once it has ended, waiting no later than `deadline`.
void reap(pid_t pid, std::int64_t deadline) {
  for (;;) {
    const pid_t waited = ::waitpid(pid, nullptr, WNOHANG);
    if (waited == pid || (waited < 0 && errno != EINTR)) return;
    if (now_nanos() >= deadline) return;
    const timespec pause{0, kReapPollNanos};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void kill_and_reap_children(const pid_t* spare, std::size_t spare_count) {
  const int saved_errno = errno;
  const std::int64_t deadline = now_nanos() + kReapPatienceNanos;
  for (int round = 0; round < kMaxRounds; ++round) {
    PidList children;
    list_children(children);
    PidList doomed;
    for (std::size_t i = 0; i < children.count; ++i) {
      bool spared = false;
      for (std::size_t j = 0; j < spare_count; ++j) spared = spared || spare[j] == children.ids[i];
      if (!spared) doomed.add(children.ids[i]);
    }
    // An unreaped child's id cannot be reused, so the group of that id, if any, is its own. A
    // child zorv may not signal (a program that became another user) is left to end by itself.
    PidList killed;
    for (std::size_t i = 0; i < doomed.count; ++i) {
      ::kill(-doomed.ids[i], SIGKILL);
      if (::kill(doomed.ids[i], SIGKILL) == 0) killed.add(doomed.ids[i]);
    }
    if (killed.count == 0) break;
    for (std::size_t i = 0; i < killed.count; ++i) reap(killed.ids[i], deadline);
    if (now_nanos() >= deadline) break;
  }
  errno = saved_errno;
}

}  // namespace zorv::child_reaper
