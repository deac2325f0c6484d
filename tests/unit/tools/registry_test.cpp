// The tool registry: permission texts, `tool_permissions` entries with their warnings, the run
// flags, and the ls_tools listing.

#include "tools/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/effective_config.h"
#include "config/toml_format.h"
#include "support/fd_capture.h"
#include "tools/builtin.h"
#include "util/overloaded.h"

namespace zorv::tools {
namespace {

using nlohmann::json;

// Writes a `PermissionSetting` as text: a plain permission by `permission_name`, a policy as
// "policy(black=[..] white=[..] mode='..')" with its patterns joined by "|". For example,
// blacklist {"rm"}, no whitelist and mode "sometimes" give "policy(black=[rm] white=[]
// mode='sometimes')".
std::string describe(const PermissionSetting& setting) {
  return std::visit(Overloaded{
                        [](ToolPermission p) { return std::string(permission_name(p)); },
                        [](const ToolPolicy& p) {
                          return fmt::format("policy(black=[{}] white=[{}] mode='{}')", fmt::join(p.blacklist, "|"),
                                             fmt::join(p.whitelist, "|"), p.mode);
                        },
                    },
                    setting);
}

// Each tool's name and permission setting, in list order.
std::vector<std::string> settings_of(const ToolList& tools) {
  std::vector<std::string> out;
  for (const auto& tool : tools) {
    const ToolDefinition definition = tool->definition();
    // "name=setting" strings let a whole registry compare as one vector, and a mismatch shows
    // which tool differs.
    out.push_back(definition.function.name + "=" + describe(definition.permission));
  }
  return out;
}

// The built-in defaults with `changed` tools set as given.
std::vector<std::string> defaults_with(const std::map<std::string, std::string>& changed) {
  std::vector<std::string> out;
  for (const auto& tool : builtin_tools()) {
    const ToolDefinition definition = tool->definition();
    // A key in `changed` that names no built-in tool is never looked up, so expected maps must use
    // exact tool names.
    const auto found = changed.find(definition.function.name);
    // The expected text is used verbatim, so it must be a permission name or a policy in
    // `describe`'s format. Order follows `builtin_tools()`, which the registry must keep.
    out.push_back(definition.function.name + "=" +
                  (found != changed.end() ? found->second : describe(definition.permission)));
  }
  return out;
}

config::EffectiveConfig config_from(const std::string& toml) {
  auto profile = config::parse_profile_file(toml);
  // A parse error fails the test without stopping it. An empty profile is then normalized so the
  // rest still runs.
  EXPECT_TRUE(profile) << (profile ? "" : profile.error().message);
  return config::normalize_profile("test", profile ? *profile : config::ProfileConfigFile{});
}

std::string invalid(const std::string& word) {
  // The exact error `parse_permission` gives. The quoted word is the input after trimming, not as
  // written.
  return fmt::format("Invalid permission: '{}'. Expected: allow, deny, ask, ask_once", word);
}

TEST(ParsePermission, AcceptsTheFourWordsTrimmedAndNamesTheTrimmedTextOtherwise) {
  // Trimming removes ASCII whitespace and also U+00A0 and U+3000. Matching stays case-sensitive,
  // inner spaces are kept, and all-space input trims to '' in the message.
  const std::vector<std::pair<std::string, Result<ToolPermission>>> cases = {
      {"allow", ToolPermission::Allow},
      {"ask_once", ToolPermission::AskOnce},
      {"ask", ToolPermission::Ask},
      {"deny", ToolPermission::Deny},
      {"  allow\t\n", ToolPermission::Allow},
      {"\u00a0deny\u3000", ToolPermission::Deny},
      {"ASK", std::unexpected(Error{invalid("ASK"), {}})},
      {"  Allow ", std::unexpected(Error{invalid("Allow"), {}})},
      {"ask once", std::unexpected(Error{invalid("ask once"), {}})},
      {"", std::unexpected(Error{invalid(""), {}})},
      {"   ", std::unexpected(Error{invalid(""), {}})},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("[" + text + "]");
    const auto parsed = parse_permission(text);
    // Presence is asserted first, so the later dereference reads the alternative that is actually
    // there.
    ASSERT_EQ(parsed.has_value(), expected.has_value());
    if (parsed)
      EXPECT_EQ(*parsed, *expected);
    else
      EXPECT_EQ(parsed.error().message, expected.error().message);
  }
}

// One `[tool_permissions]` scenario. `expected` maps tool names to `describe` text, and every tool
// not named must keep its built-in default. `warnings` is the exact stderr output.
struct EntryCase {
  const char* name;
  std::string permissions;  // the [tool_permissions] section's lines
  std::map<std::string, std::string> expected;
  std::string warnings;
};

TEST(BuildToolRegistry, ReadsEachPermissionEntryOrWarnsAndKeepsTheDefault) {
  const std::string policy_rm = "policy(black=[rm] white=[] mode='sometimes')";
  // A table becomes a policy once it has any string pattern, and its mode then goes unread, so
  // 'sometimes' draws no warning. A table with no usable field warns as empty. Keys that differ
  // from a tool name, even in case, are ignored without a warning.
  const std::vector<EntryCase> cases = {
      {"no entries", "", {}, ""},
      {"plain words",
       "shell = \"allow\"\nfile_read = \"deny\"\nweb_search = \"ask_once\"\n",
       {{"shell", "allow"}, {"file_read", "deny"}, {"web_search", "ask_once"}},
       ""},
      {"a word with spaces around it", "shell = \"  allow  \"\n", {{"shell", "allow"}}, ""},
      {"a word in capitals",
       "shell = \"ASK\"\n",
       {},
       "[zorv] Warning: invalid permission 'ASK' for tool 'shell': Invalid permission: 'ASK'. Expected: allow, deny, "
       "ask, ask_once. Using default.\n"},
      {"the warning shows the word as written, the error the trimmed one",
       "ls_tools = \" never \"\n",
       {},
       "[zorv] Warning: invalid permission ' never ' for tool 'ls_tools': Invalid permission: 'never'. Expected: "
       "allow, deny, ask, ask_once. Using default.\n"},
      {"a table with only a mode", "shell = { mode = \"allow\" }\n", {{"shell", "allow"}}, ""},
      {"a table with a mode word and spaces", "shell = { mode = \" deny\" }\n", {{"shell", "deny"}}, ""},
      {"a table with an unknown mode",
       "git_operations = { mode = \"sometimes\" }\n",
       {},
       "[zorv] Warning: invalid mode 'sometimes' for tool 'git_operations': Invalid permission: 'sometimes'. "
       "Expected: allow, deny, ask, ask_once. Using default.\n"},
      {"an empty table",
       "shell = {}\n",
       {},
       "[zorv] Warning: empty table for tool 'shell'. Expected { mode, blacklist, whitelist }. Using default.\n"},
      {"a table with an empty mode and empty lists",
       "shell = { mode = \"\", blacklist = [], whitelist = [] }\n",
       {},
       "[zorv] Warning: empty table for tool 'shell'. Expected { mode, blacklist, whitelist }. Using default.\n"},
      {"a blacklist given as one string",
       "shell = { blacklist = \"rm\" }\n",
       {},
       "[zorv] Warning: empty table for tool 'shell'. Expected { mode, blacklist, whitelist }. Using default.\n"},
      {"a mode that is not a string",
       "shell = { mode = 1 }\n",
       {},
       "[zorv] Warning: empty table for tool 'shell'. Expected { mode, blacklist, whitelist }. Using default.\n"},
      {"an integer",
       "shell = 5\n",
       {},
       "[zorv] Warning: unsupported value type for tool 'shell'. Expected string or table. Using default.\n"},
      {"a boolean and an array",
       "http_get = true\nweb_fetch = [\"allow\"]\n",
       {},
       "[zorv] Warning: unsupported value type for tool 'http_get'. Expected string or table. Using default.\n"
       "[zorv] Warning: unsupported value type for tool 'web_fetch'. Expected string or table. Using default.\n"},
      {"patterns make a policy and the mode is kept unread",
       "shell = { blacklist = [\"rm\"], mode = \"sometimes\" }\n",
       {{"shell", policy_rm}},
       ""},
      {"items that are not strings are skipped, order kept",
       "shell = { whitelist = [1, \"^git \", false, \"^ls\"], blacklist = [\"x\"] }\n",
       {{"shell", "policy(black=[x] white=[^git |^ls] mode='')"}},
       ""},
      {"a policy on a tool that defaults to allow",
       "web_fetch = { whitelist = [\"^https://\"], mode = \" ask\" }\n",
       {{"web_fetch", "policy(black=[] white=[^https://] mode=' ask')"}},
       ""},
      {"a name that is no tool is never read", "shel = 5\nShell = \"deny\"\n", {}, ""},
      {"warnings come in tool order, not key order",
       "file_read = 5\nshell = 5\nask = {}\n",
       {},
       "[zorv] Warning: unsupported value type for tool 'shell'. Expected string or table. Using default.\n"
       "[zorv] Warning: unsupported value type for tool 'file_read'. Expected string or table. Using default.\n"
       "[zorv] Warning: empty table for tool 'ask'. Expected { mode, blacklist, whitelist }. Using default.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with tool_mode "ask" so tools are enabled and not auto-approved, leaving
    // only the entries to vary.
    const auto config = config_from("tool_mode = \"ask\"\n[tool_permissions]\n" + c.permissions);
    ToolRegistry registry;
    const std::string warnings =
        test::captured_fd(STDERR_FILENO, [&] { registry = build_tool_registry(config, RegistryFlags{}); });
    EXPECT_TRUE(registry.tools_enabled);
    EXPECT_FALSE(registry.auto_approve);
    EXPECT_EQ(settings_of(registry.tools), defaults_with(c.expected));
    EXPECT_EQ(warnings, c.warnings);
  }
}

struct FlagCase {
  const char* name;
  std::string profile;
  RegistryFlags flags;
  bool enabled;
  bool auto_approve;
};

TEST(BuildToolRegistry, FlagsAndToolModeDecideWhetherToolsRunAndAreApproved) {
  // An unusable entry shows whether the permission table was read at all.
  const std::string bad_entry = "[tool_permissions]\nshell = 5\n";
  // tool_mode "allow" turns on auto-approval. tool_mode "deny" turns tools off, even with `--yes`,
  // which still sets auto_approve. tool_mode matches only the exact lowercase word, so "Allow" and
  // " deny " leave the defaults.
  const std::vector<FlagCase> cases = {
      {"defaults", "", {}, true, false},
      {"--yes", "", {.yes = true}, true, true},
      {"auto_approve in the profile", "auto_approve = true\n", {}, true, true},
      {"--no-tools", "", {.no_tools = true}, false, false},
      {"no_tools in the profile", "no_tools = true\n", {}, false, false},
      {"tool_mode allow", "tool_mode = \"allow\"\n", {}, true, true},
      {"tool_mode deny", "tool_mode = \"deny\"\n", {.yes = true}, false, true},
      {"tool_mode ask_once changes nothing", "tool_mode = \"ask_once\"\n", {}, true, false},
      {"tool_mode is compared exactly", "tool_mode = \"Allow\"\n", {}, true, false},
      {"tool_mode with spaces is no word", "tool_mode = \" deny \"\n", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = config_from(c.profile + bad_entry);
    ToolRegistry registry;
    const std::string warnings =
        test::captured_fd(STDERR_FILENO, [&] { registry = build_tool_registry(config, c.flags); });
    EXPECT_EQ(registry.tools_enabled, c.enabled);
    EXPECT_EQ(registry.auto_approve, c.auto_approve);
    // An enabled registry holds the 13 built-in tools and a disabled one holds none.
    EXPECT_EQ(registry.tools.size(), c.enabled ? 13u : 0u);
    // The bad shell entry warns only when tools are enabled, so a disabled registry never reads
    // the permission table.
    EXPECT_EQ(warnings.empty(), !c.enabled) << warnings;
  }
}

TEST(BuildToolRegistry, AnOverriddenToolStillRunsAndTargetsAsTheBuiltIn) {
  const auto config = config_from("[tool_permissions]\nshell = \"deny\"\nls_tools = { mode = \"ask\" }\n");
  const ToolRegistry registry = build_tool_registry(config, {});
  ASSERT_EQ(registry.tools.size(), 13u);
  // Registry order puts shell first and ls_tools second. This is not the alphabetical order of the
  // listing.
  const Tool& shell = *registry.tools[0];
  EXPECT_EQ(shell.definition().function.name, "shell");
  EXPECT_EQ(shell.definition().permission, PermissionSetting(ToolPermission::Deny));
  // A shell call's permission target is its command string, unchanged by the override.
  EXPECT_EQ(shell.permission_target(json{{"command", "ls -l"}}), "ls -l");
  EXPECT_EQ(shell.definition().function.description, builtin_tools()[0]->definition().function.description);
  EXPECT_EQ(shell.definition().function.parameters, builtin_tools()[0]->definition().function.parameters);

  const Tool& ls_tools = *registry.tools[1];
  EXPECT_EQ(ls_tools.definition().permission, PermissionSetting(ToolPermission::Ask));
  EXPECT_EQ(ls_tools.permission_target(json::object()), "available tools");
  // The listing shows the defaults whatever the configuration says.
  const auto listing = ls_tools.execute(json::object());
  ASSERT_TRUE(listing);
  // In the alphabetical listing, shell is 11th and ls_tools 10th. They show the defaults [ask] and
  // [allow], not the configured deny and ask.
  EXPECT_NE(listing->find("\n11. shell [ask] - "), std::string::npos) << *listing;
  EXPECT_NE(listing->find("\n10. ls_tools [allow] - "), std::string::npos) << *listing;
}

TEST(BuildToolRegistry, AnOverriddenToolDescribesItsCallsAsTheBuiltIn) {
  const auto config = config_from("[tool_permissions]\nfile_read = \"allow\"\ngit_operations = \"allow\"\n");
  const ToolRegistry registry = build_tool_registry(config, {});
  ASSERT_EQ(registry.tools.size(), 13u);
  // file_read sits at index 4 and git_operations at index 11 in registry order, which the name
  // checks confirm.
  const Tool& file_read = *registry.tools[4];
  ASSERT_EQ(file_read.definition().function.name, "file_read");
  // A secret read is asked whatever the configuration allows.
  EXPECT_EQ(file_read.reason_to_ask(json{{"path", ".env"}}), "the file may hold secrets: .env");
  EXPECT_EQ(file_read.reason_to_ask(json{{"path", "notes.txt"}}), std::nullopt);

  const Tool& git = *registry.tools[11];
  ASSERT_EQ(git.definition().function.name, "git_operations");
  // The target is only the operation, while the question text adds the branch and "--".
  EXPECT_EQ(git.permission_target(json{{"operation", "checkout"}, {"branch", "main"}}), "checkout");
  EXPECT_EQ(git.question_text(json{{"operation", "checkout"}, {"branch", "main"}}), "checkout main --");
}

TEST(LsTools, ListsTheBuiltInToolsByNameWithDefaultPermissions) {
  // A header with the count, then one "n. name [default] - description" line per tool, numbered
  // from 1 in alphabetical name order.
  const std::string expected =
      "Available tools (13):"
      "\n1. ask [allow] - Ask the user a single-select question when you cannot proceed without their explicit "
      "input. Only use this tool when you are truly blocked and need the user to choose between concrete options "
      "before you can continue. Do NOT use this tool for confirmations, status updates, or when you can make a "
      "reasonable decision yourself."
      "\n2. file_append [ask] - Append content to the end of a file (creates the file if it doesn't exist)."
      "\n3. file_edit [ask] - Find and replace text in a file."
      "\n4. file_read [allow] - Read the contents of a file and return them as text."
      "\n5. file_write [ask] - Write content to a file. Creates the file if it doesn't exist, overwrites if it does."
      "\n6. git_operations [ask] - Perform structured Git operations (status, diff, log, branch, commit, add, "
      "checkout, stash)."
      "\n7. http_get [allow] - Fetch a URL via HTTP GET and return the response body."
      "\n8. http_request [allow] - Make HTTP requests (GET, POST, PUT, DELETE, PATCH, HEAD, OPTIONS)."
      "\n9. list_dir [allow] - List files and directories in a given path."
      "\n10. ls_tools [allow] - List available built-in tools with permissions and descriptions."
      "\n11. shell [ask] - Execute a shell command and return its stdout and stderr."
      "\n12. web_fetch [allow] - Fetch a web page and extract readable text content (HTML to text)."
      "\n13. web_search [allow] - Search the web (DuckDuckGo-backed) and return concise result summaries.";
  // The tool is made on its own, with no registry or configuration, and still lists the built-in
  // defaults.
  const auto tool = make_ls_tools_tool();
  // The arguments, whatever they are, play no part.
  for (const json& arguments : {json::object(), json(nullptr), json::array({1, 2}), json{{"filter", "shell"}}}) {
    SCOPED_TRACE(arguments.dump());
    const auto listing = tool->execute(arguments);
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(*listing, expected);
    EXPECT_EQ(tool->permission_target(arguments), "available tools");
  }
}

}  // namespace
}  // namespace zorv::tools
