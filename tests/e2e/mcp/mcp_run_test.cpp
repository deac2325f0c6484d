// Runs whose profile names MCP servers: their tools are offered after the built-in ones, pass the
// same approval, and the servers start only when the run offers tools.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/mcp/mcp_test_home.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Keeps the tools' function names in the order the request offers them, so tests can check
// positions.
std::vector<std::string> offered_names(const json& request) {
  std::vector<std::string> names;
  for (const auto& tool : request["tools"])
    names.push_back(tool["function"]["name"].get<std::string>());
  return names;
}

class McpRun : public ::testing::Test {
protected:
  McpTestHome env_;
};

TEST_F(McpRun, ToolsAreOfferedAfterTheBuiltInOnesWithTheServersSchema) {
  // Only `echo` and `a.b` are enabled, so the request offers the 12 built-in tools plus 2 MCP
  // tools, 14 in all.
  env_.configure(fault_server("fault", "normal", env_.marker("fault"), "enabled_tools = [\"echo\", \"a.b\"]"));
  env_.model().script({say(std::string(kDone))});
  const auto result = env_.run({"hello"});
  ASSERT_EQ(result.status, 0) << result.err;
  const json request = env_.model().request(0);
  const auto names = offered_names(request);
  ASSERT_EQ(names.size(), 14u);
  EXPECT_EQ(names[0], "shell");
  // Index 11 is the last built-in tool; the MCP tools follow from index 12, and `a.b` is offered
  // sanitised as `a_b`.
  EXPECT_EQ(names[11], "git_operations");
  EXPECT_EQ(names[12], "mcp__fault__echo");
  EXPECT_EQ(names[13], "mcp__fault__a_b");
  const json echo = request["tools"][12]["function"];
  // The server's description is passed on whole, second line included, and its input schema
  // becomes the parameters unchanged.
  EXPECT_EQ(echo["description"], "Echoes back the input\nSecond line");
  EXPECT_EQ(echo["parameters"], json::parse(R"({"type":"object","properties":{"text":{"type":"string"}}})"));
}

TEST_F(McpRun, CallsPassTheSameApproval) {
  // Each case gives the `[tool_permissions]` lines, the command-line flags, and what the "safe"
  // and "other" echo calls must give; "refused" marks a call that must not run.
  const struct {
    std::string name;
    std::string permissions;
    std::vector<std::string> flags;
    std::string safe_result;
    std::string other_result;
  } cases[] = {
      {"--yes runs every call", "", {"--yes"}, "safe", "other"},
      {"ask without a terminal refuses", "", {}, "refused", "refused"},
      {"allow in tool_permissions", "mcp__fault__echo = \"allow\"\n", {}, "safe", "other"},
      {"deny in tool_permissions beats --yes", "mcp__fault__echo = \"deny\"\n", {"--yes"}, "refused", "refused"},
      {"a whitelist matched against the compact arguments",
       "mcp__fault__echo = { whitelist = ['^\\{\"text\":\"safe\"\\}$'] }\n",
       {},
       "safe",
       "refused"},
  };
  // Each case gets its own home, so neither the marker file nor the model's requests carry over
  // between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpTestHome env;
    env.configure(fault_server("fault", "normal", env.marker("fault")) + "\n[tool_permissions]\n" + c.permissions);
    // Both echo calls come in one model turn, so request 1 carries both results.
    env.model().script(
        {calls({{"c1", "mcp__fault__echo", {{"text", "safe"}}}, {"c2", "mcp__fault__echo", {{"text", "other"}}}}),
         say(std::string(kDone))});
    auto args = c.flags;
    args.push_back("echo twice");
    const auto result = env.run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(env.model().requests().size(), 2u) << result.err;
    // `runs` counts the calls expected to reach the server; it is checked against the marker
    // below.
    std::size_t runs = 0;
    for (const auto& [id, text, expected] :
         {std::tuple{"c1", "safe", c.safe_result}, {"c2", "other", c.other_result}}) {
      const std::string got = env.tool_result(1, id);
      if (expected == "refused") {
        EXPECT_NE(got, text) << id;
        EXPECT_NE(got, "<none>") << id;
      } else {
        EXPECT_EQ(got, expected) << id;
        ++runs;
      }
    }
    // A refused call never reaches the server.
    const std::string marker = read_file(env.marker("fault"));
    std::size_t reached = 0;
    // Counts every "call echo " line the server wrote. Searching on from `at + 1` counts each
    // occurrence once: for the whitelist case, safe runs and other is refused, so `runs` and
    // `reached` are both 1.
    for (auto at = marker.find("call echo "); at != std::string::npos; at = marker.find("call echo ", at + 1))
      ++reached;
    EXPECT_EQ(reached, runs) << marker;
  }
}

// `--no-tools` and tool_mode "deny" are the two ways a run offers no tools.
TEST_F(McpRun, ServersStartOnlyWhenTheRunOffersTools) {
  const struct {
    std::string name;
    std::string tool_mode;
    std::vector<std::string> args;
  } cases[] = {
      {"--no-tools", "ask", {"--no-tools", "hello"}},
      {"tool_mode deny", "deny", {"hello"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpTestHome env;
    env.configure(fault_server("fault", "normal", env.marker("fault")), c.tool_mode);
    env.model().script({say(std::string(kDone))});
    const auto result = env.run(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    // A missing marker file shows the server was never started, and the request carries no `tools`
    // key at all.
    EXPECT_FALSE(fs::exists(env.marker("fault")));
    EXPECT_FALSE(env.model().request(0).contains("tools"));
  }
}

TEST_F(McpRun, AFailedServerIsReportedOnceAndTheRunGoesOn) {
  // The "exit" mode server fails at startup while `fine` starts normally.
  env_.configure(fault_server("fault", "exit", env_.marker("fault")) +
                 fault_server("fine", "normal", env_.marker("fine")));
  // The second call passes only `a`, and its expected result is "1".
  env_.model().script({call("c1", "mcp__fine__add", {{"a", 2}, {"b", 3}}), call("c2", "mcp__fine__add", {{"a", 1}}),
                       say(std::string(kDone))});
  const auto result = env_.run({"--yes", "add"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "done\n");
  const std::string warning = "[zorv] Warning: MCP server 'fault' failed to start: ";
  ASSERT_THAT(result.err, HasSubstr(warning));
  // `find` and `rfind` return the same position only when the warning appears exactly once.
  EXPECT_EQ(result.err.find(warning), result.err.rfind(warning)) << result.err;
  EXPECT_THAT(result.err, HasSubstr(". Its tools are left out.\n"));
  EXPECT_EQ(env_.tool_result(1, "c1"), "5");
  EXPECT_EQ(env_.tool_result(2, "c2"), "1");
  // The failed server's tools are left out of the offer altogether.
  for (const auto& name : offered_names(env_.model().request(0)))
    EXPECT_THAT(name, Not(HasSubstr("mcp__fault__")));
}

TEST_F(McpRun, ResultsAndFailuresReachTheModel) {
  // The extra text gives the fault server its own environment table with GREETING set.
  env_.configure(fault_server("fault", "normal", env_.marker("fault"), "[mcp_servers.fault.env]\nGREETING = \"hi\""));
  env_.model().script({calls({{"fails", "mcp__fault__fails", json::object()},
                              {"picture", "mcp__fault__picture", json::object()},
                              {"greeting", "mcp__fault__env", {{"name", "GREETING"}}},
                              {"key", "mcp__fault__env", {{"name", "ZORV_OPENAI_COMPAT_API_KEY"}}},
                              {"list", "ls_tools", json::object()}}),
                       say(std::string(kDone))});
  const auto result = env_.run({"--yes", "try them"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(env_.tool_result(1, "fails"), "[Tool call failed] Error: the tool failed on purpose");
  EXPECT_THAT(env_.tool_result(1, "picture"), HasSubstr("image"));
  EXPECT_THAT(env_.tool_result(1, "picture"), HasSubstr(R"({"height":1,"width":1})"));
  EXPECT_EQ(env_.tool_result(1, "greeting"), "hi");
  // zorv's API key variable is not passed on to the server, whose `env` tool answers "(unset)".
  EXPECT_EQ(env_.tool_result(1, "key"), "(unset)");
  const std::string listing = env_.tool_result(1, "list");
  // The listing has 13 built-in entries, starting with `ask` and ending with `web_search`, then
  // the fault server's 6 tools from 14 to 19, with `env` last.
  EXPECT_THAT(listing, HasSubstr("Available tools (19):\n1. ask [allow] - "));
  EXPECT_THAT(listing, HasSubstr("\n13. web_search [allow] - "));
  EXPECT_THAT(listing, HasSubstr("\n14. mcp__fault__echo [ask] - Echoes back the input\n15. mcp__fault__add [ask] - "));
  EXPECT_THAT(listing, HasSubstr("\n19. mcp__fault__env [ask] - Returns an environment variable"));
}

} // namespace
} // namespace zorv::test
