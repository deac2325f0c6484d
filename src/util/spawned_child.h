#pragma once

// Starting a child and keeping track of it until it is reaped: what run_captured and the
// long-lived children share. Every child starts in a session and process group of its own;
// zorv is the subreaper of everything it starts (see process.h).

#include <sys/types.h>

#include <memory>

#include "util/child_start.h"
#include "util/error.h"
#include "util/process.h"

namespace zorv::process {

// Where the child's standard streams go; -1 keeps /dev/null for input and zorv's own for output.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Whether an interrupt is told about the child's group as the one running now. A child that
// lives across calls is not: the handler kills it anyway with every other child of zorv.
enum class InterruptGroup { kRegister, kLeave };

// A started child: its process id is also its session and process group id. It stays
// registered as live, so that sweeping orphans spares it, until it is reaped.
class Child {
 public:
  // Call with the registry lock held (spawn does).
  Child(pid_t pid, InterruptGroup interrupt_group);
  // Kills the group and reaps the child unless that was done.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // A descriptor that becomes readable when the child ends, or -1 when the system has none.
  int exit_fd() const { return pidfd_.get(); }

  // True once the child has ended; it is left unreaped, so its group id cannot be reused.
  bool has_ended() const;

  // Kills every process still in the child's group.
  void kill_group() const;

  // Reaps the child (waiting for it when needed) and unregisters it.
  Exit wait_for_exit();

  bool reaped() const { return reaped_; }

 private:
  pid_t pid_;
  InterruptGroup interrupt_group_;
  Fd pidfd_;
  bool reaped_ = false;
  Exit exit_;
};

// Starts `command` with `streams`; fails with the system's reason when it cannot be started.
Result<std::unique_ptr<Child>> spawn(const Command& command, const ChildStreams& streams,
                                     InterruptGroup interrupt_group = InterruptGroup::kRegister);

// Kills and reaps every child of zorv that is not a registered live child: the orphans that
// came to zorv as their subreaper.
void sweep_orphans();

}  // namespace zorv::process
