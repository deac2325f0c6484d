/*
 * Provides a temporary directory that removes itself, whole-file reading, and the runner that
 * starts the zorv binary, or any program, as a child with its output captured. ZorvHome builds a
 * small environment with HOME set to `home()` plus a few inherited variables, lays the caller's
 * RunSpec over it and hands off to `run_process`. `run_process` forks the program into its own
 * process group with pipes for output, error and optional input, serves them all from one poll
 * loop until both output pipes close or the timeout passes, and then reaps the child.
 */
#include "support/temp_home.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zorv::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zorv-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the directory; canonical then gives `path_`
  // with every symbolic link and relative part resolved.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  // Every error is collected in `ec`, so the destructor never throws and just leaves behind
  // whatever it cannot remove.
  std::error_code ec;
  // Tests may leave read-only files behind; make them removable first. Symbolic links are
  // skipped: changing permissions follows them, and one may point outside (a system root).
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& relative, const std::string& content) const {
  // Missing parent directories are created and an existing file is overwritten; an absolute
  // `relative` would replace `path_` entirely under operator/.
  const fs::path full = path_ / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  return full;
}

// A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string zorv_binary() { return ZORV_BINARY_PATH; }

ZorvHome::ZorvHome() = default;

std::map<std::string, std::string> ZorvHome::environment() const {
  std::map<std::string, std::string> env;
  env["HOME"] = home().string();
  env["LANG"] = "C.UTF-8";
  // These variables are copied only when the test process has them set; LANG is always C.UTF-8.
  for (const char* keep : {"PATH", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                           "LSAN_OPTIONS", "TMPDIR"}) {
    if (const char* value = std::getenv(keep)) env[keep] = value;
  }
  return env;
}

ProcessResult ZorvHome::run(const RunSpec& invocation) const {
  auto env = environment();
  // The caller's variables override the defaults and `unset` is applied last, so it removes a name
  // even if `env` set it.
  for (const auto& [key, value] : invocation.env) env[key] = value;
  for (const auto& key : invocation.unset) env.erase(key);
  RunSpec with_cwd = invocation;
  // With no working directory given, the program runs in `home()`.
  if (with_cwd.cwd.empty()) with_cwd.cwd = home();
  return run_process(zorv_binary(), invocation.args, env, with_cwd);
}

ProcessResult ZorvHome::run(std::vector<std::string> args) const {
  RunSpec invocation;
  invocation.args = std::move(args);
  return run(invocation);
}

ProcessResult ZorvHome::run_without_terminal(std::vector<std::string> args, std::map<std::string, std::string> env,
                                             const std::filesystem::path& cwd) const {
  RunSpec invocation;
  invocation.args = std::move(args);
  invocation.env = std::move(env);
  // Set after the caller's variables are copied, so this overrides any CI value the caller passed.
  invocation.env["CI"] = "true";
  invocation.cwd = cwd;
  return run(invocation);
}

namespace {

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const RunSpec& invocation) {
  // A child that exits before reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // `in_pipe` stays at -1 unless input text is given.
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  // O_CLOEXEC closes the unused pipe ends in the child at exec; dup2 clears that flag on the
  // standard descriptors it fills.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (invocation.stdin_text && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [key, value] : env) env_storage.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    if (invocation.stdin_text) {
      ::dup2(in_pipe[0], STDIN_FILENO);
    } else {
      // Without input text the child reads /dev/null, so a read for input ends at once instead of
      // waiting on the test's terminal.
      const int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, STDIN_FILENO);
    }
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(invocation.merge_stderr ? out_pipe[1] : err_pipe[1], STDERR_FILENO);
    if (!invocation.cwd.empty() && ::chdir(invocation.cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent closes its copy of the read end so that the child is the only reader of the input
  // pipe.
  if (invocation.stdin_text) ::close(in_pipe[0]);

  ProcessResult result;
  int in_fd = invocation.stdin_text ? in_pipe[1] : -1;
  std::size_t in_written = 0;
  // Non-blocking input lets one poll loop feed the child and drain its output together, so a child
  // that fills its output pipe cannot stall both sides.
  if (in_fd >= 0) set_nonblocking(in_fd);
  const auto deadline = std::chrono::steady_clock::now() + invocation.timeout;
  bool out_open = true, err_open = true;
  char buffer[65536];
  while (out_open || err_open) {
    // Closing the input once it is all written gives the child end of file.
    if (in_fd >= 0 && in_written >= invocation.stdin_text->size()) {
      ::close(in_fd);
      in_fd = -1;
    }
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    // Only a poll error other than EINTR ends the loop early.
    if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = ::write(in_fd, invocation.stdin_text->data() + in_written, invocation.stdin_text->size() - in_written);
        if (w > 0) in_written += static_cast<std::size_t>(w);
        else if (w < 0 && errno != EAGAIN) in_written = invocation.stdin_text->size();  // reader gone
        continue;
      }
      // Both output pipes share one buffer; end of stream or a real error marks that pipe closed,
      // which ends the loop once both are closed.
      const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      if (r > 0) {
        (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace zorv::test
