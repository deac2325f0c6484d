// Servers that misbehave during a run, through the built binary: the call fails with a clear
// text or gets its right result, the run goes on, memory stays bounded and nothing is left
// running.

#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/mcp/mcp_test_home.h"
#include "support/process_watch.h"

namespace zorv::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Runs one echo call through a server in `mode` (with `more` in its table), then one call
// through a healthy server, which must still work; gives the first call's result.
std::string echo_through(McpTestHome& env, const std::string& mode, const std::string& more = "") {
  env.configure(fault_server("fault", mode, env.marker("fault"), more) +
                fault_server("fine", "normal", env.marker("fine")));
  env.model().script({call("c1", "mcp__fault__echo", {{"text", "hi"}}),
                      call("c2", "mcp__fine__add", {{"a", 1}, {"b", 1}}), say(std::string(kDone))});
  const auto result = env.run({"--yes", "echo"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "done\n");
  if (env.model().requests().size() < 3) return "<the run ended early>";
  EXPECT_EQ(env.tool_result(2, "c2"), "2");
  return env.tool_result(1, "c1");
}

class McpFaults : public ::testing::Test {
protected:
  static void SetUpTestSuite() { adopt_orphans(); }
  void TearDown() override { kill_and_reap_children(); }

  std::string echo_through(const std::string& mode, const std::string& more = "") {
    return test::echo_through(env_, mode, more);
  }

  McpTestHome env_;
};

TEST_F(McpFaults, GarbageAndOutOfOrderMessagesStillGiveTheRightResult) {
  for (const std::string_view mode : {"garbage", "out-of-order"}) {
    SCOPED_TRACE(mode);
    McpTestHome env;
    EXPECT_EQ(test::echo_through(env, std::string(mode)), "hi");
  }
}

TEST_F(McpFaults, AServerThatDiesMidCallFailsTheCallWithTheReason) {
  EXPECT_THAT(echo_through("crash-on-call"),
              HasSubstr("[Tool call failed] Error: MCP server 'fault' is not running: "));
}

TEST_F(McpFaults, AHangingCallTimesOutAndIsCancelled) {
  EXPECT_EQ(
      echo_through("hang", "tool_timeout = 1"),
      "[Tool call failed] Error: MCP server 'fault' did not answer tool 'echo' within 1 s; the call was cancelled");
  EXPECT_THAT(read_file(env_.marker("fault")), HasSubstr("\ncancelled "));
}

TEST_F(McpFaults, AHugeAnswerIsDiscardedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine and adds redzones: the peak says nothing here";
#endif
  EXPECT_EQ(echo_through("huge"),
            "[Tool call failed] Error: MCP server 'fault' sent a message larger than 8 MiB; it was discarded");
  // The largest of the children waited for so far: zorv, the servers and the model service's
  // clients are small beside the 100 MB answer.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LE(usage.ru_maxrss, 64 * 1024) << "KiB";
}

TEST_F(McpFaults, NothingTheServersStartedOutlivesTheRun) {
  EXPECT_EQ(echo_through("leave-child"), "hi");
  EXPECT_THAT(read_file(env_.marker("fault")), HasSubstr("child "));
  EXPECT_TRUE(children_still_running().empty());
}

} // namespace
} // namespace zorv::test
