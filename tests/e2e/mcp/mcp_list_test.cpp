// `zorv mcp list` with the fault server: started and failed servers, the permissions the profile
// gives their tools, and the profile errors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/mcp/mcp_test_home.h"

namespace zorv::test {
namespace {

using ::testing::HasSubstr;

class McpList : public ::testing::Test {
protected:
  // Google Test builds a new fixture for each test, so every test configures and runs against a
  // fresh `env_`.
  McpTestHome env_;
};

TEST_F(McpList, ListsEachServerWithItsToolsAndTheirPermissions) {
  // The fault server keeps 5 tools because `env` is disabled; `only` keeps just `add` through
  // `enabled_tools`. Echo's whitelist table lists as [custom], and add's plain "allow" lists as
  // [allow].
  env_.configure(fault_server("fault", "normal", env_.marker("fault"), "disabled_tools = [\"env\"]") +
                 fault_server("only", "paged", env_.marker("only"), "enabled_tools = [\"add\"]") +
                 "\n[tool_permissions]\nmcp__fault__add = \"allow\"\nshell = \"deny\"\n"
                 "\n[tool_permissions.mcp__fault__echo]\nwhitelist = [\"hello\"]\n");
  const auto result = env_.run({"mcp", "list"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Tools with no entry in `tool_permissions` list as [ask], and the count line says "tool" for 1
  // and "tools" otherwise.
  EXPECT_EQ(result.out, "MCP servers (2):\n"
                        "1. fault [started] - 5 tools\n"
                        "   mcp__fault__echo [custom] - Echoes back the input\n"
                        "   mcp__fault__add [allow] - Adds two numbers\n"
                        "   mcp__fault__a_b [ask] - A name that needs sanitising\n"
                        "   mcp__fault__picture [ask] - Returns an image and structured content\n"
                        "   mcp__fault__fails [ask] - Always reports a failed call\n"
                        "2. only [started] - 1 tool\n"
                        "   mcp__only__add [ask] - Adds two numbers\n");
}

TEST_F(McpList, AFailedServerIsListedWithItsReasonAndTheStatusIsOne) {
  // Configured as silent, missing, fine. `silent` never answers initialize within its 1 s startup
  // limit, `missing` names a command that does not exist, and `fine` starts.
  env_.configure(fault_server("silent", "no-init", env_.marker("silent"), "startup_timeout = 1") +
                 "\n[mcp_servers.missing]\ncommand = \"/nonexistent/mcp-server\"\n" +
                 fault_server("fine", "normal", env_.marker("fine"), "enabled_tools = [\"echo\"]"));
  const auto result = env_.run({"mcp", "list"});
  EXPECT_EQ(result.status, 1);
  // Servers are numbered in name order (fine, missing, silent), not in configuration order. For
  // `missing` only the text up to its reason is pinned.
  EXPECT_THAT(result.out, HasSubstr("MCP servers (3):\n1. fine [started] - 1 tool\n"
                                    "   mcp__fine__echo [ask] - Echoes back the input\n2. missing [failed] - "));
  EXPECT_THAT(result.out, HasSubstr("\n3. silent [failed] - no answer to initialize within 1 s\n"));
  // The listing still goes to stdout in full. The count of failed servers goes to stderr and makes
  // the status 1.
  EXPECT_EQ(result.err, "Error: 2 MCP servers failed to start\n");
}

TEST_F(McpList, NothingConfigured) {
  env_.configure("");
  const auto result = env_.run({"mcp", "list"});
  EXPECT_EQ(result.status, 0) << result.err;
  // An empty configuration names the profile in the message instead of printing an empty list.
  EXPECT_EQ(result.out, "No MCP servers configured in profile 'default'.\n");
}

TEST_F(McpList, ABadTableStopsEveryCommandThatUsesTheProfile) {
  // `comand` is an unknown key, so both `mcp list` and `run` reject the profile with status 1.
  env_.configure("\n[mcp_servers.x]\ncomand = \"srv\"\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"mcp", "list"}, {"run", "hello"}}) {
    const auto result = env_.run(args);
    EXPECT_EQ(result.status, 1) << args.front();
    EXPECT_THAT(result.err, HasSubstr("MCP server 'x': unknown key `comand`")) << args.front();
  }
  // The run is stopped before it sends anything to the model service.
  EXPECT_TRUE(env_.model().requests().empty());
}

TEST_F(McpList, UsageErrors) {
  env_.configure("");
  // A missing subcommand, an unknown subcommand and an extra argument each end with status 2 and
  // print nothing on stdout.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"mcp"}, {"mcp", "start"}, {"mcp", "list", "x"}}) {
    const auto result = env_.run(args);
    EXPECT_EQ(result.status, 2) << args.back();
    EXPECT_EQ(result.out, "") << args.back();
  }
}

} // namespace
} // namespace zorv::test
