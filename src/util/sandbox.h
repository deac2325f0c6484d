#pragma once

// The kernel sandbox for the commands zorv runs for the model. A confined command reads what the
// user can read, except zorv's own configuration and data; writes only /dev/null, the terminal
// devices and, in workspace-write mode, its working tree and a private temporary folder (the
// repository's .git/config and .git/hooks stay read-only there); and, unless the network is
// allowed, opens no socket but a Unix one. no_new_privs is set, so set-uid programs cannot lift
// any of it. Landlock confines the files (and TCP where the kernel can), seccomp the sockets.
//
// Everything is prepared in zorv before the child is forked; the child only makes a few system
// calls before exec. When the kernel cannot confine a command it is not run.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <linux/filter.h>

#include "util/error.h"
#include "util/sandbox_mounts.h"

namespace zorv::sandbox {

enum class Mode { Off, ReadOnly, WorkspaceWrite };

// "off", "read-only" or "workspace-write".
std::optional<Mode> parse_mode(std::string_view text);
std::string_view mode_name(Mode mode);

// How the commands of one run are confined.
struct Settings {
  Mode mode = Mode::Off;
  // True: sockets of every kind are allowed.
  bool network = false;
  // Folders no confined command may read or write (zorv's configuration and data).
  std::vector<std::filesystem::path> private_dirs;
  // The run's own temporary folder, writable in workspace-write mode and given as TMPDIR.
  std::filesystem::path temp_dir;

  bool on() const { return mode != Mode::Off; }
};

// The settings of this run, as `set_run_settings` left them (off by default).
const Settings& run_settings();

// Sets the settings of this run. With workspace-write, creates its temporary folder, removed
// again by `end_run`. Fails when the folder cannot be made.
Status set_run_settings(Settings settings);

// Removes the run's temporary folder, if any.
void end_run();

// Why the kernel cannot confine commands as `settings` asks, or nothing when it can.
std::optional<std::string> unavailable_reason(const Settings& settings);

// The message of a command refused because the sandbox is unavailable for `reason`.
std::string refusal_text(std::string_view reason);

// A command's confinement, built before the fork.
struct Prepared {
  Prepared() = default;
  Prepared(Prepared&& other) noexcept;
  Prepared& operator=(Prepared&&) = delete;
  ~Prepared();

  int ruleset_fd = -1;
  std::vector<sock_filter> filter;  // empty: sockets allowed
  mounts::Plan mounts;
  // The namespace an earlier command of the run made for the same tree (owned by the run), or
  // -1: then `mounts` are made afresh, and the child offers its namespace with `keep_namespace`.
  // Making one costs milliseconds; joining one costs next to nothing.
  int user_namespace_fd = -1;
  int mount_namespace_fd = -1;
  std::filesystem::path tree;
  // Added to the child's environment (TMPDIR).
  std::vector<std::pair<std::string, std::string>> environment;
};

// Builds the confinement of one command run in `working_directory` whose writable tree is
// `workspace` (the working directory, or a repository's top). Fails, with the reason and how to
// turn the sandbox off, when the kernel cannot give it. Logs the rules at debug level.
Result<Prepared> prepare(const Settings& settings, const std::filesystem::path& workspace);

// True when the child makes a new namespace that the run may keep for later commands.
bool makes_namespace(const Prepared& prepared);

// In the child, before exec: joins or makes the namespace of the read-only paths. The working
// directory must be set again afterwards. Async-signal-safe: returns 0 or an errno value, with
// `*failed_step` naming the step.
int enter_namespace(const Prepared& prepared, const char** failed_step) noexcept;

// In the child, after `enter_namespace`: no_new_privs, Landlock and the seccomp filter.
// Async-signal-safe, as `enter_namespace`.
int restrict_self(const Prepared& prepared, const char** failed_step) noexcept;

// Keeps the namespace that child `pid` made for `prepared` (it must still be alive), so that
// the run's later commands for the same tree join it.
void keep_namespace(const Prepared& prepared, int pid);

}  // namespace zorv::sandbox
