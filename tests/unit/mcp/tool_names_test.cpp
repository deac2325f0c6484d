#include "mcp/tool_names.h"

#include <gtest/gtest.h>

namespace zorv::mcp {
namespace {

TEST(ToolNames, SanitisesAndCutsToSixtyFourCharacters) {
  const std::string long_tool(80, 't');
  const struct {
    std::string server;
    std::string tool;
    std::string expected;
  } cases[] = {
      {"everything", "echo", "mcp__everything__echo"},
      {"my-server_2", "Get-Env_3", "mcp__my-server_2__Get-Env_3"},
      {"web api", "fetch.page/v2", "mcp__web_api__fetch_page_v2"},
      {"café", "größe", "mcp__caf___gr__e"},
      {"", "", "mcp____"},
      {"s", long_tool, "mcp__s__" + std::string(56, 't')},
      {std::string(70, 's'), "x", "mcp__" + std::string(59, 's')},
  };
  for (const auto& c : cases) {
    const std::string name = offered_tool_name(c.server, c.tool);
    EXPECT_EQ(name, c.expected) << c.server << " / " << c.tool;
    EXPECT_LE(name.size(), kMaxToolNameLength);
  }
}

TEST(ToolNames, ANameAlreadyTakenIsRefused) {
  NameSet taken = {"shell", "mcp__s__echo"};
  const std::string long_prefix(70, 'x');
  const std::vector<std::string> tools = {"echo", "a.b", "a_b", long_prefix + "1", long_prefix + "2", "shell"};
  const auto names = offered_tool_names("s", tools, taken);
  const std::vector<std::optional<std::string>> expected = {
      std::nullopt, "mcp__s__a_b", std::nullopt, "mcp__s__" + std::string(56, 'x'), std::nullopt, "mcp__s__shell",
  };
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(taken.contains("mcp__s__a_b"));
  EXPECT_TRUE(taken.contains("mcp__s__shell"));
}

} // namespace
} // namespace zorv::mcp
