#include "util/spawned_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "util/child_reaper.h"
#include "util/interrupt.h"

namespace zorv::process {

namespace {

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

// The signals a child gets back at their default disposition, and unblocked.
constexpr std::array kDefaultSignals = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};

int configure(SpawnSetup& setup, const Command& command, const ChildStreams& streams) {
  if (streams.in >= 0) {
    if (int rc = ::posix_spawn_file_actions_adddup2(&setup.actions_, streams.in, STDIN_FILENO)) return rc;
  } else if (int rc = ::posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
    return rc;
  }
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
  const int input = start.streams.in >= 0 ? start.streams.in : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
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
Result<std::unique_ptr<Child>> spawn_confined(const Command& command, const ChildStreams& streams,
                                              InterruptGroup interrupt_group) {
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
    child = std::make_unique<Child>(pid, interrupt_group);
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

}  // namespace

Child::Child(pid_t pid, InterruptGroup interrupt_group) : pid_(pid), interrupt_group_(interrupt_group) {
  g_live_children.push_back(pid_);
  if (interrupt_group_ == InterruptGroup::kRegister) interrupt::set_child_group(pid_);
  pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

Child::~Child() {
  if (!reaped_) {
    kill_group();
    wait_for_exit();
  }
}

bool Child::has_ended() const {
  if (reaped_) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid_;
}

void Child::kill_group() const {
  if (!reaped_) ::kill(-pid_, SIGKILL);
}

Exit Child::wait_for_exit() {
  if (reaped_) return exit_;
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid_, &status, 0);
  } while (waited < 0 && errno == EINTR);
  reaped_ = true;
  if (interrupt_group_ == InterruptGroup::kRegister) interrupt::set_child_group(0);
  {
    std::lock_guard lock(g_children_mutex);
    std::erase(g_live_children, pid_);
  }
  if (waited == pid_ && WIFEXITED(status)) exit_.code = WEXITSTATUS(status);
  if (waited == pid_ && WIFSIGNALED(status)) exit_.signal = WTERMSIG(status);
  return exit_;
}

// Kills and reaps every orphan that came to zorv, sparing the children other calls still run.
void sweep_orphans() {
  std::lock_guard lock(g_children_mutex);
  child_reaper::kill_and_reap_children(g_live_children.data(), g_live_children.size());
}

Result<std::unique_ptr<Child>> spawn(const Command& command, const ChildStreams& streams,
                                     InterruptGroup interrupt_group) {
  if (command.sandbox.on()) return spawn_confined(command, streams, interrupt_group);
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
  return std::make_unique<Child>(pid, interrupt_group);
}

}  // namespace zorv::process
