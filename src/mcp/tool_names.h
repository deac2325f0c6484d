#pragma once

// The names under which the tools of MCP servers are offered to the model.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::mcp {

// The longest tool name the model services accept.
inline constexpr std::size_t kMaxToolNameLength = 64;

using NameSet = std::set<std::string, std::less<>>;

// `mcp__SERVER__TOOL` with every character outside [A-Za-z0-9_-] replaced by `_`, cut to
// kMaxToolNameLength characters (the end of the tool part goes first).
std::string offered_tool_name(std::string_view server, std::string_view tool);

// The offered names of `tools` of `server`, in their order: nothing for a tool whose name is
// already in `taken` (a built-in tool, or a tool named earlier). Every name handed out is added
// to `taken`.
std::vector<std::optional<std::string>> offered_tool_names(std::string_view server, std::span<const std::string> tools,
                                                           NameSet& taken);

} // namespace zorv::mcp
