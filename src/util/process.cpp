#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "util/child_reaper.h"
#include "util/child_start.h"
#include "util/interrupt.h"

namespace zorv::process {

namespace {

using Clock = std::chrono::steady_clock;

// After the child ended, how long the pipes may still take to reach their end (processes that
// were just killed closing them); a process the sweep could not reach (one that found another
// subreaper) could hold them forever.
constexpr std::chrono::milliseconds kDrainGrace{200};
// Without a pidfd, how often a child that still holds its pipes is checked for having ended.
constexpr int kFallbackPollMs = 10;


// Owns the posix_spawn attribute objects.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Where the child's standard output and standard error go; -1 keeps zorv's own.
struct ChildStreams {
  int out = -1;
  int err = -1;
};

// The signals a child gets back at their default disposition, and unblocked.
constexpr std::array kDefaultSignals = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};

int configure(SpawnSetup& setup, const Command& command, const ChildStreams& streams) {
  if (int rc = ::posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return rc;
  if (streams.out >= 0) {
    if (int rc = ::posix_spawn_file_actions_adddup2(&setup.actions_, streams.out, STDOUT_FILENO)) return rc;
  }
  if (streams.err >= 0) {
    if (int rc = ::posix_spawn_file_actions_adddup2(&setup.actions_, streams.err, STDERR_FILENO)) return rc;
  }
  if (!command.working_directory.empty()) {
    const char* dir = command.working_directory.c_str();
    if (int rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions_, dir)) return rc;
  }
  // A session of its own: no controlling terminal, so a command that opens /dev/tty fails at once
  // instead of being stopped; and a group of its own (a session leader leads its group), so the
  // whole command can be killed at once. Signals zorv ignores or blocks are given back their
  // defaults (a pipeline needs SIGPIPE).
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signo : kDefaultSignals) sigaddset(&defaults, signo);
  sigset_t empty;
  sigemptyset(&empty);
  if (int rc = ::posix_spawnattr_setsigdefault(&setup.attributes_, &defaults)) return rc;
  if (int rc = ::posix_spawnattr_setsigmask(&setup.attributes_, &empty)) return rc;
  return ::posix_spawnattr_setflags(&setup.attributes_,
                                    POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Blocks SIGINT and SIGTERM on this thread for its lifetime, so that an interrupt cannot fall
// between starting a child and registering its group: it is delivered once the group is known.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The children zorv started and has not reaped yet. Every other child of zorv is an orphan
// left behind by one of them (zorv is their subreaper) and is swept away when a call ends. The
// lock also keeps a sweep from falling between the start of a child and its registration.
std::mutex g_children_mutex;
std::vector<pid_t> g_live_children;

// Kills and reaps every orphan that came to zorv, sparing the children other calls still run.
// Such an orphan may belong to a call still under way; only one runs at a time today.
void sweep_orphans() {
  std::lock_guard lock(g_children_mutex);
  child_reaper::kill_and_reap_children(g_live_children.data(), g_live_children.size());
}

// A started child: its process id is also its session and process group id.
class Child {
 public:
  // Call with `g_children_mutex` held.
  explicit Child(pid_t pid) : pid_(pid) {
    g_live_children.push_back(pid_);
    interrupt::set_child_group(pid_);
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  }
  ~Child() {
    if (!reaped_) {
      kill_group();
      wait_for_exit();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // A descriptor that becomes readable when the child ends, or -1 when the system has none.
  int exit_fd() const { return pidfd_.get(); }

  // True once the child has ended; it is left unreaped, so its group id cannot be reused.
  bool has_ended() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid_;
  }

  // Kills every process still in the child's group.
  void kill_group() const { ::kill(-pid_, SIGKILL); }

  // Reaps the child (waiting for it when needed) and unregisters its group.
  Exit wait_for_exit() {
    Exit exit;
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    reaped_ = true;
    interrupt::set_child_group(0);
    {
      std::lock_guard lock(g_children_mutex);
      std::erase(g_live_children, pid_);
    }
    if (waited == pid_ && WIFEXITED(status)) exit.code = WEXITSTATUS(status);
    if (waited == pid_ && WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    return exit;
  }

 private:
  pid_t pid_;
  Fd pidfd_;
  bool reaped_ = false;
};


// What a confined child reports through its close-on-exec pipe when it fails before exec.
struct StartFailure {
  int error = 0;
  // A string literal, so the pointer means the same in zorv.
  const char* step = nullptr;
  bool confining = false;
  // Not a failure: the child has made its namespace and waits until zorv has kept it.
  bool namespace_made = false;
};

// Everything the confined child needs, made before the fork: it may then call only
// async-signal-safe functions.
struct ConfinedStart {
  const char* path;
  char** argv;
  char** envp;
  const char* directory;
  ChildStreams streams;
  const sandbox::Prepared* confinement;
  int report_fd;
  // A pipe whose end the child waits for after announcing a new namespace; -1 when it joins one.
  int kept_read_fd;
  int kept_write_fd;
};

// Tells zorv that the child's new namespace is ready to be kept, and waits until it is.
bool announce_namespace(const ConfinedStart& start) noexcept {
  ::close(start.kept_write_fd);
  StartFailure made;
  made.namespace_made = true;
  if (::write(start.report_fd, &made, sizeof made) != static_cast<ssize_t>(sizeof made)) return false;
  char ignored;
  while (::read(start.kept_read_fd, &ignored, 1) < 0 && errno == EINTR) {
  }
  ::close(start.kept_read_fd);
  return true;
}

[[noreturn]] void run_confined_child(const ConfinedStart& start) noexcept {
  StartFailure failure;
  auto report = [&](const char* step, bool confining) {
    failure.error = errno;
    failure.step = step;
    failure.confining = confining;
  };
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signo : kDefaultSignals) ::sigaction(signo, &defaults, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  // Close-on-exec: only its copy on standard input reaches the command.
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (::setsid() < 0) {
    report("setsid", false);
  } else if (input < 0 || ::dup2(input, STDIN_FILENO) < 0) {
    report("/dev/null", false);
  } else if ((start.streams.out >= 0 && ::dup2(start.streams.out, STDOUT_FILENO) < 0) ||
             (start.streams.err >= 0 && ::dup2(start.streams.err, STDERR_FILENO) < 0)) {
    report("dup2", false);
  } else if (int error = sandbox::enter_namespace(*start.confinement, &failure.step)) {
    failure.error = error;
    failure.confining = true;
  } else if (start.kept_read_fd >= 0 && !announce_namespace(start)) {
    report("announcing the namespace", true);
  } else if (::chdir(start.directory) != 0) {
    // After the namespace: joining one moves to its root.
    report("chdir", false);
  } else if (int refused = sandbox::restrict_self(*start.confinement, &failure.step)) {
    failure.error = refused;
    failure.confining = true;
  } else {
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(start.path, start.argv, start.envp);
    report("execve", false);
  }
  [[maybe_unused]] const ssize_t written = ::write(start.report_fd, &failure, sizeof failure);
  ::_exit(127);
}

// Starts a confined child with fork and exec: posix_spawn has no step for the confinement.
Result<std::unique_ptr<Child>> spawn_confined(const Command& command, const ChildStreams& streams) {
  auto path = find_program(command.program);
  if (!path) return std::unexpected(path.error());
  const std::filesystem::path tree = !command.writable_tree.empty()       ? command.writable_tree
                                     : !command.working_directory.empty() ? command.working_directory
                                                                          : std::filesystem::current_path();
  auto confinement = sandbox::prepare(command.sandbox, tree);
  if (!confinement) return std::unexpected(confinement.error());

  std::vector<std::string> argument_texts;
  argument_texts.reserve(command.arguments.size() + 1);
  argument_texts.push_back(command.program);
  argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
  auto argv = pointers_to(argument_texts);
  auto extra = command.extra_environment;
  extra.insert(extra.end(), confinement->environment.begin(), confinement->environment.end());
  auto environment_texts = child_environment(extra);
  auto envp = pointers_to(environment_texts);
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  // Our end must block: it is read until the child execs or reports.
  ::fcntl(report->read_end.get(), F_SETFL, 0);
  Pipe kept;
  if (sandbox::makes_namespace(*confinement)) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    kept = std::move(*made);
  }
  const std::string directory =
      command.working_directory.empty() ? std::filesystem::current_path().string() : command.working_directory.string();

  const ConfinedStart start{path->c_str(),  argv.data(),          envp.data(),
                            directory.c_str(), streams,            &*confinement,
                            report->write_end.get(), kept.read_end.get(), kept.write_end.get()};

  std::unique_ptr<Child> child;
  pid_t pid_of_child = 0;
  {
    InterruptsHeld held;
    std::lock_guard lock(g_children_mutex);
    child_reaper::become_subreaper();
    // No handler of zorv's may run in the child before it has put the defaults back.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) run_confined_child(start);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return fail(os_error_text(fork_error));
    child = std::make_unique<Child>(pid);
    pid_of_child = pid;
  }
  report->write_end.reset();
  kept.read_end.reset();
  StartFailure failure;
  for (;;) {
    ssize_t got;
    do {
      got = ::read(report->read_end.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof failure)) return child;
    if (!failure.namespace_made) break;
    sandbox::keep_namespace(*confinement, pid_of_child);
    kept.write_end.reset();
  }
  child->wait_for_exit();
  if (failure.confining) {
    return fail(sandbox::refusal_text(fmt::format("{} failed: {}", failure.step, os_error_text(failure.error))));
  }
  return fail(os_error_text(failure.error));
}

Result<std::unique_ptr<Child>> spawn(const Command& command, const ChildStreams& streams) {
  if (command.sandbox.on()) return spawn_confined(command, streams);
  SpawnSetup setup;
  if (int rc = configure(setup, command, streams)) return fail(os_error_text(rc));
  std::vector<std::string> argument_texts;
  argument_texts.reserve(command.arguments.size() + 1);
  argument_texts.push_back(command.program);
  argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
  auto argv = pointers_to(argument_texts);
  auto environment_texts = child_environment(command.extra_environment);
  auto envp = pointers_to(environment_texts);

  InterruptsHeld held;
  std::lock_guard lock(g_children_mutex);
  // Whatever the child leaves behind comes back to zorv, however it detaches.
  child_reaper::become_subreaper();
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, command.program.c_str(), &setup.actions_, &setup.attributes_, argv.data(),
                                envp.data());
  if (rc != 0) return fail(os_error_text(rc));
  return std::make_unique<Child>(pid);
}

// One captured output stream: our end of its pipe and what was read from it.
struct StreamReader {
  Fd fd;
  CapturedStream* capture = nullptr;
  const StreamObserver* observer = nullptr;
  std::size_t keep_bytes = 0;

  bool open() const { return fd.valid(); }

  // Reads what the pipe holds now; closes it at its end.
  void read_available() {
    std::array<char, 65536> buffer;
    while (fd.valid()) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        fd.reset();
        return;
      }
      take({buffer.data(), static_cast<std::size_t>(n)});
    }
  }

  void take(std::string_view chunk) {
    capture->total_bytes += chunk.size();
    if (capture->kept.size() < keep_bytes) {
      capture->kept.append(chunk.substr(0, keep_bytes - capture->kept.size()));
    }
    if (*observer) (*observer)(chunk);
  }
};

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until one of the readers or the child's exit descriptor is ready, or `timeout_ms`.
void wait_ready(std::array<StreamReader*, 2> readers, int exit_fd, int timeout_ms) {
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  for (StreamReader* reader : readers) {
    if (reader->open()) fds[count++] = {reader->fd.get(), POLLIN, 0};
  }
  if (exit_fd >= 0) fds[count++] = {exit_fd, POLLIN, 0};
  ::poll(fds.data(), count, timeout_ms);
}

// After the group and the orphans are gone: reads what the pipes still hold until their end, or
// a short grace when a process out of reach keeps them open.
void drain(std::array<StreamReader*, 2> readers) {
  const auto deadline = Clock::now() + kDrainGrace;
  for (;;) {
    for (StreamReader* reader : readers) reader->read_available();
    if (!readers[0]->open() && !readers[1]->open()) return;
    const int left = milliseconds_until(deadline);
    if (left == 0) return;
    wait_ready(readers, -1, left);
  }
}

// Follows the child until it ends or the deadline passes, reading its output meanwhile; then
// kills what is left of its group and every orphan it left, and reaps them.
Exit follow(Child& child, std::array<StreamReader*, 2> readers, Clock::time_point deadline) {
  bool timed_out = false;
  for (;;) {
    for (StreamReader* reader : readers) reader->read_available();
    if (child.has_ended()) break;
    const int left = milliseconds_until(deadline);
    if (left == 0) {
      timed_out = true;
      break;
    }
    if (child.exit_fd() >= 0) {
      wait_ready(readers, child.exit_fd(), left);
    } else if (readers[0]->open() || readers[1]->open()) {
      wait_ready(readers, -1, std::min(left, kFallbackPollMs));
    } else {
      ::poll(nullptr, 0, std::min(left, kFallbackPollMs));
    }
  }
  child.kill_group();
  Exit exit = child.wait_for_exit();
  exit.timed_out = timed_out;
  sweep_orphans();
  drain(readers);
  return exit;
}

}  // namespace

Result<CapturedRun> run_captured(const Command& command) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());

  auto child = spawn(command, {out_pipe->write_end.get(), err_pipe->write_end.get()});
  if (!child) return std::unexpected(child.error());
  // Only the child may hold the write ends, or the pipes would never reach their end.
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  CapturedRun run;
  StreamReader out{std::move(out_pipe->read_end), &run.out, &command.observe_stdout, command.keep_bytes};
  StreamReader err{std::move(err_pipe->read_end), &run.err, &command.observe_stderr, command.keep_bytes};
  run.exit = follow(**child, {&out, &err}, Clock::now() + command.time_limit);
  return run;
}

Result<Exit> run_inheriting(const Command& command) {
  auto child = spawn(command, {});
  if (!child) return std::unexpected(child.error());
  StreamReader none_out, none_err;
  return follow(**child, {&none_out, &none_err}, Clock::now() + command.time_limit);
}

}  // namespace zorv::process
