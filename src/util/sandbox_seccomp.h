#pragma once

// The seccomp filter that keeps a confined command off the network, built with libseccomp.
// Only the sandbox uses it.

#include <linux/filter.h>

#include <vector>

#include "util/error.h"

namespace zorv::sandbox::seccomp {

// The compiled filter: every socket but a Unix one fails with EPERM, and so does io_uring (which
// could open sockets past the filter). Fails when libseccomp cannot build it.
Result<std::vector<sock_filter>> network_filter();

// True when the kernel accepts seccomp filters at all.
bool available();

// Installs `program` on the calling thread; needs no_new_privs set. Async-signal-safe: returns 0
// or an errno value.
int install(const std::vector<sock_filter>& program) noexcept;

}  // namespace zorv::sandbox::seccomp
