#pragma once

// The end of every process zorv starts. zorv is the subreaper of its descendants: a process
// whose parent ends (a daemon's double fork, a command's background child after the command
// ended) becomes zorv's child instead of init's, so none can slip away, whether it left the
// command's process group and session or not.

#include <sys/types.h>

#include <cstddef>

namespace zorv::child_reaper {

// Makes zorv the parent of every orphaned descendant from now on; repeated calls do nothing more.
void become_subreaper();

// Kills (SIGKILL) every child process of zorv but the `spare_count` ones in `spare`, with the
// process group each leads, and reaps them, in rounds: a killed child's own children become
// zorv's children in turn. Gives up after a bounded number of rounds, and on a child that does
// not end within a few seconds. Async-signal-safe.
void kill_and_reap_children(const pid_t* spare, std::size_t spare_count);

}  // namespace zorv::child_reaper
