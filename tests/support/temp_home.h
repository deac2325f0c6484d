#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorv::test {

// A directory removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` (creating parent directories) and returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// What one run of the built binary produced.
struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;       // the exit status, or 128 + signal number
  bool timed_out = false;
};

// How to run the built binary.
struct RunSpec {
  std::vector<std::string> args;
  // Variables added to (or replacing those of) the controlled environment.
  std::map<std::string, std::string> env;
  // Variables removed from the controlled environment.
  std::vector<std::string> unset;
  // Text written to standard input; without it standard input is /dev/null.
  std::optional<std::string> stdin_text;
  // Working directory; the home directory when empty.
  std::filesystem::path cwd;
  std::chrono::milliseconds timeout{60000};
  // Sends standard error into the same pipe as standard output, so `out` shows their order.
  bool merge_stderr = false;
};

// A temporary home directory for running `zorv` with a controlled environment: HOME points
// here, XDG_CONFIG_HOME and XDG_DATA_HOME are unset (so ~/.config/zorv and ~/.local/share/zorv
// are used), CI and NO_COLOR are unset, PATH, LANG and the session bus are kept.
class ZorvHome {
 public:
  ZorvHome();

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path config_dir() const { return home() / ".config" / "zorv"; }
  std::filesystem::path data_dir() const { return home() / ".local" / "share" / "zorv"; }
  // Writes a file below the home directory.
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& content) const {
    return dir_.write(relative, content);
  }

  // The environment every run starts from.
  std::map<std::string, std::string> environment() const;

  // Runs the built binary with `invocation`.
  ProcessResult run(const RunSpec& invocation) const;
  // Runs the built binary with these arguments and nothing else changed.
  ProcessResult run(std::vector<std::string> args) const;
  // Runs the built binary as a script would: without a terminal (CI set, standard input
  // /dev/null), with `env` over the home's environment, in `cwd`.
  ProcessResult run_without_terminal(std::vector<std::string> args, std::map<std::string, std::string> env,
                                     const std::filesystem::path& cwd) const;

 private:
  TempDir dir_;
};

// Runs `program` with `args`, the environment `env` and the options of `invocation` (whose args and
// env are ignored); captures both output streams.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const RunSpec& invocation);

// The path of the built zorv binary.
std::string zorv_binary();

}  // namespace zorv::test
