// The command tree of zorv: its levels (the top, each command and each profile command), what
// each accepts, and how parse errors are reported. Shared by the pre-pass and the CLI11 declaration.

#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "cli/command_line.h"

namespace zorv::cli::grammar {

inline constexpr std::string_view kProgram = "zorv";
inline constexpr std::string_view kVersion = ZORV_VERSION;

enum class Level {
  Top, Start, Config, Profile, Run, Create, Plan,
  ProfileList, ProfileShow, ProfileCreate, ProfileDelete, ProfileRename, ProfileSwitch, ProfileDefault,
  Mcp, McpList,
};

struct LevelInfo {
  Level level;
  Level parent;
  std::string_view name;
  std::string_view help;
  // Value options of this level besides the global ones.
  std::string_view value_option;
  // Whether literal extra arguments follow the first positional.
  bool has_extra_args;
  // How many positionals the level accepts (the first alone where extra arguments follow) and
  // how many it requires.
  std::size_t positionals;
  std::size_t required;
};

inline constexpr std::array<LevelInfo, 16> kLevels = {{
    {Level::Top, Level::Top, "", "", "", true, 1, 0},
    {Level::Start, Level::Top, "start", "First-time setup wizard", "", false, 0, 0},
    {Level::Config, Level::Top, "config", "Configure AI model provider and other settings", "", false, 0, 0},
    {Level::Profile, Level::Top, "profile", "Manage profiles", "", false, 0, 0},
    {Level::Run, Level::Top, "run", "Run a task directly", "--subtask", true, 1, 1},
    {Level::Create, Level::Top, "create", "Create a new task file", "", false, 1, 1},
    {Level::Plan, Level::Top, "plan", "Plan and preview a task execution", "--subtask", true, 1, 1},
    {Level::ProfileList, Level::Profile, "list", "List all profiles", "", false, 0, 0},
    {Level::ProfileShow, Level::Profile, "show", "Show profile details", "", false, 1, 0},
    {Level::ProfileCreate, Level::Profile, "create", "Create a new profile", "--copy-from", false, 1, 1},
    {Level::ProfileDelete, Level::Profile, "delete", "Delete a profile", "", false, 1, 1},
    {Level::ProfileRename, Level::Profile, "rename", "Rename a profile", "", false, 2, 2},
    {Level::ProfileSwitch, Level::Profile, "switch", "Set active profile", "", false, 1, 1},
    {Level::ProfileDefault, Level::Profile, "default", "Set default profile", "", false, 1, 1},
    {Level::Mcp, Level::Top, "mcp", "Inspect the MCP servers of the profile", "", false, 0, 0},
    {Level::McpList, Level::Mcp, "list", "Start each MCP server and list its tools", "", false, 0, 0},
}};

const LevelInfo& info(Level level);
std::optional<Level> child_named(Level parent, std::string_view name);
bool has_children(Level level);

// Parser errors are printed like CLI11's own: the message, then the usage hint. They quote the
// words given, which may be file names someone else chose.
ParseExit report_parse_error(std::string_view message);

}  // namespace zorv::cli::grammar
