/*
 * Checks how the `[mcp_servers]` tables of a profile file become McpServer values and how they are
 * written back. Each test feeds TOML text through servers_of, which parses the whole profile file
 * first and only then converts its mcp_servers member. A failure at either stage therefore comes
 * back as one error. The tests cover a full local and a remote server, the defaults filled in when
 * only `command` is set, and one exact error message for each malformed entry. They also cover a
 * round trip through serialize_profile_file, which must place each server in its own section after
 * `[tool_permissions]`.
 */
#include "config/mcp_servers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/toml_format.h"

namespace zorv::config {
namespace {

using namespace std::chrono_literals;

// The servers of a profile file with `text` as its body.
Result<std::vector<McpServer>> servers_of(std::string_view text) {
  // Parsing the profile file first means TOML syntax errors and profile-level type errors are
  // returned before any server is looked at, and such an error is forwarded unchanged.
  auto profile = parse_profile_file(text);
  if (!profile) return std::unexpected(profile.error());
  return parse_mcp_servers(profile->mcp_servers);
}

TEST(McpServers, ReadsLocalAndRemoteServers) {
  // The server name is the table key, so the quoted key "web api" keeps its space, and the nested
  // `[mcp_servers.files.env]` table belongs to the files server.
  const auto servers = servers_of(R"toml(
[mcp_servers.files]
command = "npx"
args = ["-y", "server-filesystem", "/tmp"]
cwd = "/srv"
startup_timeout = 2.5
tool_timeout = 30
enabled_tools = ["read_file"]
disabled_tools = ["write_file", "move_file"]

[mcp_servers.files.env]
TOKEN = "t"
MODE = "x=y"

[mcp_servers."web api"]
url = "https://example.test/mcp"
bearer_token_env = "API_TOKEN"
)toml");
  ASSERT_TRUE(servers) << servers.error().message;
  // Index 0 is files and index 1 is "web api"; file order and name order agree here, so the test
  // does not tell which of the two the parser uses.
  ASSERT_EQ(servers->size(), 2u);
  McpServer files;
  files.name = "files";
  files.command = "npx";
  files.args = {"-y", "server-filesystem", "/tmp"};
  files.cwd = "/srv";
  // The file's startup_timeout of 2.5 seconds must become 2500ms, so fractional seconds are kept,
  // not truncated; the integer tool_timeout of 30 becomes 30s.
  files.startup_timeout = 2500ms;
  files.tool_timeout = 30s;
  // enabled_tools is optional, unlike disabled_tools, so a missing list and an empty one can be
  // told apart; the defaults test below expects it unset.
  files.enabled_tools = std::vector<std::string>{"read_file"};
  files.disabled_tools = {"write_file", "move_file"};
  // The value "x=y" stays one string with its `=`; it is not split into another key and value.
  files.env = {{"MODE", "x=y"}, {"TOKEN", "t"}};
  EXPECT_EQ(servers->at(0), files);
  McpServer web;
  web.name = "web api";
  web.url = "https://example.test/mcp";
  web.bearer_token_env = "API_TOKEN";
  EXPECT_EQ(servers->at(1), web);
  // is_remote is asked of the expected value built here, which compared equal to the parsed server
  // just above.
  EXPECT_TRUE(web.is_remote());
}

TEST(McpServers, DefaultsWhenOnlyTheCommandIsGiven) {
  // With only command given, every other field must show its default: a 10s startup, 60s per tool
  // call, enabled_tools unset rather than empty, and no args.
  const auto servers = servers_of("[mcp_servers.s]\ncommand = \"srv\"\n");
  ASSERT_TRUE(servers) << servers.error().message;
  ASSERT_EQ(servers->size(), 1u);
  EXPECT_EQ(servers->at(0).startup_timeout, 10s);
  EXPECT_EQ(servers->at(0).tool_timeout, 60s);
  EXPECT_FALSE(servers->at(0).enabled_tools);
  EXPECT_TRUE(servers->at(0).args.empty());
}

// Each body is wrapped in `[mcp_servers.x]`, so every message starts with the server name 'x' and
// then names the key at fault, with nested keys dotted as in `env.A`.
TEST(McpServers, ErrorsNameTheServerAndTheKey) {
  // The cases cover the type check for each key, the rule that exactly one of command or url is
  // set with a non-empty command, timeouts that must be positive (0, negative and nan are
  // refused), and keys that belong to only one kind of server.
  const struct {
    std::string_view body;
    std::string_view message;
  } cases[] = {
      {"command = \"s\"\ncomand = \"t\"", "MCP server 'x': unknown key `comand`"},
      {"command = 1", "MCP server 'x': invalid type for key `command`: expected a string"},
      {"url = true", "MCP server 'x': invalid type for key `url`: expected a string"},
      {"command = \"s\"\nargs = \"-v\"", "MCP server 'x': invalid type for key `args`: expected an array of strings"},
      {"command = \"s\"\nargs = [\"a\", 1]",
       "MCP server 'x': invalid type for key `args`: expected an array of strings"},
      {"command = \"s\"\ncwd = []", "MCP server 'x': invalid type for key `cwd`: expected a string"},
      {"command = \"s\"\nenv = \"A=1\"", "MCP server 'x': invalid type for key `env`: expected a table of strings"},
      {"command = \"s\"\nenv = { A = 1 }", "MCP server 'x': invalid type for key `env.A`: expected a string"},
      {"command = \"s\"\nenabled_tools = \"a\"",
       "MCP server 'x': invalid type for key `enabled_tools`: expected an array of strings"},
      {"command = \"s\"\ndisabled_tools = [[\"a\"]]",
       "MCP server 'x': invalid type for key `disabled_tools`: expected an array of strings"},
      {"url = \"http://h\"\nbearer_token_env = 3",
       "MCP server 'x': invalid type for key `bearer_token_env`: expected a string"},
      {"command = \"s\"\nurl = \"http://h\"", "MCP server 'x': set either `command` or `url`"},
      {"args = [\"a\"]", "MCP server 'x': set either `command` or `url`"},
      {"command = \"\"", "MCP server 'x': set either `command` or `url`"},
      {"command = \"s\"\nstartup_timeout = 0",
       "MCP server 'x': `startup_timeout` must be a positive number of seconds"},
      {"command = \"s\"\nstartup_timeout = -1.5",
       "MCP server 'x': `startup_timeout` must be a positive number of seconds"},
      {"command = \"s\"\ntool_timeout = nan", "MCP server 'x': `tool_timeout` must be a positive number of seconds"},
      {"command = \"s\"\ntool_timeout = \"60\"",
       "MCP server 'x': invalid type for key `tool_timeout`: expected a number"},
      {"url = \"http://h\"\nargs = []", "MCP server 'x': `args` is only for servers started with `command`"},
      {"url = \"http://h\"\nenv = {}", "MCP server 'x': `env` is only for servers started with `command`"},
      {"url = \"http://h\"\ncwd = \"/\"", "MCP server 'x': `cwd` is only for servers started with `command`"},
      {"command = \"s\"\nbearer_token_env = \"T\"",
       "MCP server 'x': `bearer_token_env` is only for servers reached by `url`"},
  };
  for (const auto& c : cases) {
    // The trailing newline ends the body's last key-value line, as TOML needs before any further
    // content.
    const auto servers = servers_of(fmt::format("[mcp_servers.x]\n{}\n", c.body));
    ASSERT_FALSE(servers) << c.body;
    EXPECT_EQ(servers.error().message, c.message) << c.body;
  }
  // The inline table puts x directly under mcp_servers as a string, so it fails as a whole server
  // before any of its keys are read.
  const auto not_a_table = servers_of("mcp_servers = { x = \"npx\" }\n");
  ASSERT_FALSE(not_a_table);
  EXPECT_EQ(not_a_table.error().message, "MCP server 'x': expected a table of settings");
}

TEST(McpServers, EmitterWritesOneSectionPerServerAndReadsBackTheSame) {
  const std::string_view source = R"toml(
[mcp_servers."my files"]
command = "npx"
args = ["-y", "pkg"]
tool_timeout = 1.5

[mcp_servers."my files".env]
A = "1"

[mcp_servers.web]
url = "http://h/mcp"
)toml";
  // The profile is parsed from real TOML so that the emitted text can be compared with what a user
  // would write.
  auto profile = parse_profile_file(source);
  ASSERT_TRUE(profile) << profile.error().message;
  const auto text = serialize_profile_file(*profile);
  ASSERT_TRUE(text);
  // The expected text shows servers after an empty `[tool_permissions]`, each under its own
  // header, quoted where the name has a space. Keys are sorted (args before command), env becomes
  // a subsection, and a two-item array goes one item per line with a trailing comma.
  EXPECT_NE(text->find("\n[tool_permissions]\n\n[mcp_servers.\"my files\"]\nargs = [\n    \"-y\",\n    \"pkg\",\n]\n"
                       "command = \"npx\"\ntool_timeout = 1.5\n\n[mcp_servers.\"my files\".env]\nA = \"1\"\n\n"
                       "[mcp_servers.web]\nurl = \"http://h/mcp\"\n"),
            std::string::npos)
      << *text;
  // No bare `[mcp_servers]` header is written, since each server's dotted header already implies
  // the parent table.
  EXPECT_EQ(text->find("[mcp_servers]"), std::string::npos) << *text;
  // Reading the output back must give equal server tables, so the emitter and the parser agree.
  const auto reread = parse_profile_file(*text);
  ASSERT_TRUE(reread) << reread.error().message;
  EXPECT_EQ(reread->mcp_servers, profile->mcp_servers);
}

TEST(McpServers, EmitterWritesNothingWithoutServers) {
  // A default-constructed profile has no servers, so the text must end right after the
  // `[tool_permissions]` header.
  const auto text = serialize_profile_file(ProfileConfigFile{});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("mcp_servers"), std::string::npos) << *text;
  EXPECT_TRUE(text->ends_with("[tool_permissions]\n")) << *text;
}

} // namespace
} // namespace zorv::config
