#pragma once

// Child processes. This is the only place in zorv that starts programs.
//
// Every child starts in a session of its own, and so in a process group of its own, with no
// controlling terminal and standard input empty (/dev/null): a command that opens /dev/tty (a
// password prompt) fails at once instead of waiting on the terminal. Its environment is zorv's
// without the variables withheld from children (the API keys, see env_rules).
//
// zorv is the subreaper of everything its children start: a process that leaves the child's
// group or session (`setsid`, a daemon's double fork) comes back to zorv as an orphan once its
// parent ends. While a child runs, its group is registered with `interrupt::set_child_group`, so
// Ctrl+C or SIGTERM kills it, and every orphan, before zorv exits. When a call returns, nothing
// the child started is left running: its group is killed, then every orphan that came to zorv,
// and they are reaped, whether or not they still hold the output pipes.
//
// A child that lives across calls (a local MCP server) is a LiveChild (live_child.h): the sweep
// after a call spares it, and it ends when its owner stops it or when an interrupt ends zorv.
//
// A child with a sandbox is started with fork and exec instead of posix_spawn: its confinement
// (see sandbox.h) is built first, and the child applies it with a few system calls just before
// exec.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/sandbox.h"

namespace zorv::process {

// Sees each piece of one output stream as it arrives (raw bytes, split anywhere).
using StreamObserver = std::function<void(std::string_view chunk)>;

// What to run and how.
struct Command {
  // The program: a name without "/" is looked up on PATH, anything else is used as a path.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> arguments;
  // The directory the child starts in; empty: zorv's current directory.
  std::filesystem::path working_directory;
  // Variables added to zorv's environment for the child (replacing those of the same name),
  // e.g. {"GIT_TERMINAL_PROMPT", "0"}. A withheld variable given here reaches the child.
  std::vector<std::pair<std::string, std::string>> extra_environment;
  // The longest the child may run; then its whole process group and its orphans are killed.
  std::chrono::milliseconds time_limit{std::chrono::seconds(300)};
  // For `run_captured`: how many bytes of each output stream are kept in the outcome; the rest
  // is only counted. 0 keeps nothing (useful when the observers collect the output).
  std::size_t keep_bytes = 1024 * 1024;
  // For `run_captured`, optional: receive every byte of standard output / standard error,
  // whatever `keep_bytes` says. Called on the calling thread.
  StreamObserver observe_stdout;
  StreamObserver observe_stderr;
  // How the child is confined (off by default). When the kernel cannot confine it as asked, it
  // is not started and the call fails with the reason.
  sandbox::Settings sandbox;
  // The tree a workspace-write sandbox lets the child write; empty: its working directory.
  std::filesystem::path writable_tree;
};

// How the child ended.
struct Exit {
  // True when the time limit was reached and the group was killed.
  bool timed_out = false;
  // The exit code when the child exited by itself, else -1.
  int code = -1;
  // The signal that ended the child (SIGKILL after a time limit), else 0.
  int signal = 0;

  // True when the child exited by itself with code 0.
  bool succeeded() const { return !timed_out && signal == 0 && code == 0; }
};

// The first `keep_bytes` bytes of one output stream, and how long it really was.
struct CapturedStream {
  std::string kept;
  std::uint64_t total_bytes = 0;

  // True when bytes were dropped.
  bool truncated() const { return total_bytes > kept.size(); }
};

// What a captured run produced.
struct CapturedRun {
  Exit exit;
  CapturedStream out;
  CapturedStream err;
};

// Runs `command` with standard output and standard error captured through pipes, and waits
// until the child ends or the time limit is reached. The call ends when the child itself ends:
// what is already in the pipes is read, and the rest of its process group and every orphan it
// left are killed. Fails only
// when the child cannot be started; the error message is the system's reason (e.g. "No such
// file or directory (os error 2)"). A time limit is not an error: see `Exit::timed_out`.
Result<CapturedRun> run_captured(const Command& command);

// Runs `command` with zorv's standard output and standard error (standard input empty) and
// waits for it as `run_captured` does. `keep_bytes` and the observers are not used. Fails only
// when the child cannot be started.
Result<Exit> run_inheriting(const Command& command);

}  // namespace zorv::process
