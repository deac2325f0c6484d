// No process a shell command starts outlives the call, whichever way it left the command's
// process group: by a session of its own, by a double fork, or as a daemon that does both.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "e2e/safety/project_run.h"
#include "support/process_watch.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;

// Waits until the process that left `left.pid` behind has written it, so the call cannot end
// before the process exists.
constexpr std::string_view kWaitForPid = "while [ ! -s left.pid ]; do sleep 0.01; done; echo started";
// Whether the process in `left.pid` still runs; a zombie has ended.
constexpr std::string_view kStillThere =
    R"sh(test -s left.pid && s=$(sed -n 's/.*) \(.\).*/\1/p' /proc/$(cat left.pid)/stat 2>/dev/null); )sh"
    R"sh(if [ -z "$s" ] || [ "$s" = Z ]; then echo gone; else echo "running ($s)"; fi)sh";

struct LeftBehind {
  std::string name;
  // Starts the process and writes its id to left.pid.
  std::string start;
};

const std::vector<LeftBehind> kLeftBehind = {
    {"a session of its own, holding the output pipes", "setsid sh -c 'echo $$ > left.pid; exec sleep 1000' &"},
    {"a double fork", "(sh -c 'echo $$ > left.pid; exec sleep 1000' >/dev/null 2>&1 &);"},
    {"a daemon: double fork and a session of its own",
     "(setsid sh -c 'echo $$ > left.pid; exec sleep 1000' >/dev/null 2>&1 &);"},
    {"a daemon's own child in a further session",
     "setsid sh -c 'setsid sleep 1000 & echo $! > left.pid; wait' >/dev/null 2>&1 &"},
};

std::optional<pid_t> pid_in(const fs::path& file) {
  const std::string text = read_file(file);
  if (text.empty()) return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

class ChildProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { adopt_orphans(); }
  void TearDown() override { kill_and_reap_children(); }
};

TEST_F(ChildProcesses, NothingACommandStartedOutlivesTheCall) {
  for (const auto& left : kLeftBehind) {
    SCOPED_TRACE(left.name);
    ProjectRun project;
    project.model().script({call("c1", "shell", {{"command", left.start + " " + std::string(kWaitForPid)}}),
                            call("c2", "shell", {{"command", std::string(kStillThere)}}), say(std::string(kDone))});
    const auto result = project.run({"start a server"});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(project.tool_output(1, "c1"), "started\n");
    // Gone by the next call, not only once zorv has ended.
    EXPECT_EQ(project.tool_output(2, "c2"), "gone\n");
    const auto pid = pid_in(project.project() / "left.pid");
    ASSERT_TRUE(pid);
    EXPECT_FALSE(process_running(*pid));
    EXPECT_TRUE(children_still_running().empty());
    kill_and_reap_children();
  }
}

}  // namespace
}  // namespace zorv::test
