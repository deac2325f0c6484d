/*
 * Starts the profile's MCP servers, either to add their tools to a run or to print them for `zorv
 * mcp list`. Both paths parse the profile's server entries, reserve the built-in tool names, start
 * every server through mcp::ServerSet and then read one outcome per server. A run reports failures
 * on standard error and goes on with the servers that started. The listing reports every server
 * and turns any failure into a failed status, but only after printing everything.
 */
#include "cli/mcp_tools.h"

#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "cli/commands.h"
#include "config/mcp_servers.h"
#include "terminal/printable.h"
#include "tools/builtin.h"
#include "util/utf8.h"

namespace zorv::cli {

namespace {

// The names the built-in tools hold; an MCP tool cannot take one.
mcp::NameSet taken_names(const tools::ToolList& list) {
  // A set, so a built-in name that appears twice is reserved once.
  mcp::NameSet names;
  for (const auto& tool : list)
    names.insert(tool->definition().function.name);
  return names;
}

// Servers write descriptions for the model, some a paragraph long; the list shows how each begins.
constexpr std::size_t kSummaryBytes = 100;

// Keeps only the first line. When there is no newline, find returns npos and substr keeps the
// whole text.
std::string summary(std::string_view description) {
  const std::string_view line = description.substr(0, description.find('\n'));
  // A first line of up to 100 bytes is kept whole. A 250-byte line is cut to 97 bytes and gets
  // "..." appended, which makes 100 bytes in all.
  if (line.size() <= kSummaryBytes) return std::string(line);
  return std::string(utf8::truncate_bytes(line, kSummaryBytes - 3)) + "...";
}

// A setting that holds a plain ToolPermission shows that permission's name. Any other alternative
// of the variant shows as "custom".
std::string permission_label(const tools::PermissionSetting& setting) {
  const auto* permission = std::get_if<tools::ToolPermission>(&setting);
  return permission ? std::string(tools::permission_name(*permission)) : std::string("custom");
}

} // namespace

std::unique_ptr<mcp::ServerSet> start_mcp_tools(const config::EffectiveConfig& config, tools::ToolRegistry& registry) {
  // With tools off, or no servers in the profile, nothing is started and the run keeps only the
  // built-in tools.
  if (!registry.tools_enabled || config.mcp_servers.empty()) return nullptr;
  // The profile was checked when it was loaded.
  auto servers = config::parse_mcp_servers(config.mcp_servers);
  // A parse error also yields nullptr here, with no warning, since the entries were already
  // checked on load.
  if (!servers || servers->empty()) return nullptr;
  mcp::NameSet taken = taken_names(registry.tools);
  // The reserved names keep an MCP tool from shadowing a built-in tool of the registry.
  auto set = mcp::ServerSet::start(*servers, taken);
  for (const auto& outcome : set->outcomes()) {
    if (!outcome.failure) continue;
    // Flushes pending standard output first, so each warning appears after what was already
    // printed when both streams share a terminal.
    std::fflush(stdout);
    std::fputs(terminal::printable_on_stderr(mcp::start_failure_warning(outcome) + "\n").c_str(), stderr);
  }
  // The servers that failed contribute no tools. The profile's tool permissions are applied while
  // the tools are added.
  tools::add_tools(registry, set->take_tools(), config.tool_permissions);
  return set;
}

Status run_mcp_command(const McpCommand& command, const std::optional<std::string>& profile_option) {
  return std::visit([&](const mcp_cmd::List&) { return run_mcp_list(profile_option); }, command);
}

Status run_mcp_list(const std::optional<std::string>& profile_option) {
  auto config = config::load_effective_config(profile_option);
  if (!config) return std::unexpected(config.error());
  auto servers = config::parse_mcp_servers(config->mcp_servers);
  if (!servers) return std::unexpected(servers.error());
  if (servers->empty()) {
    fmt::print("No MCP servers configured in profile '{}'.\n", terminal::printable_on_stdout(config->profile));
    return {};
  }
  // Reserves the built-in names from builtin_tools(), not from a registry, so the listing does not
  // depend on whether tools are enabled in the profile.
  mcp::NameSet taken = taken_names(tools::builtin_tools());
  auto set = mcp::ServerSet::start(*servers, taken);
  std::string listing = fmt::format("MCP servers ({}):\n", servers->size());
  std::vector<std::string> failed;
  // One running number across started and failed servers, in outcome order.
  std::size_t position = 0;
  for (auto& outcome : set->outcomes()) {
    const std::string name = terminal::printable_on_stdout(outcome.name);
    if (outcome.failure) {
      // Keeps the raw name for the error message. The printable form is used only in the listing.
      failed.push_back(outcome.name);
      listing +=
          fmt::format("{}. {} [failed] - {}\n", ++position, name, terminal::printable_on_stdout(*outcome.failure));
      continue;
    }
    listing += fmt::format("{}. {} [started] - {} tool{}\n", ++position, name, outcome.tools.size(),
                           outcome.tools.size() == 1 ? "" : "s");
    // Applies the profile's overrides before the labels are read, so each label shows the
    // permission the tool would have in a run.
    tools::apply_permission_overrides(outcome.tools, config->tool_permissions);
    for (const auto& tool : outcome.tools) {
      const tools::ToolDefinition definition = tool->definition();
      listing += fmt::format("   {} [{}] - {}\n", definition.function.name, permission_label(definition.permission),
                             terminal::printable_on_stdout(summary(definition.function.description)));
    }
  }
  // The whole listing is written in one call, after every server was asked.
  std::fputs(listing.c_str(), stdout);
  if (failed.empty()) return {};
  // One failure is named in the error. Two or more are only counted, for example "3 MCP servers
  // failed to start".
  if (failed.size() == 1) return fail(fmt::format("MCP server '{}' failed to start", failed.front()));
  return fail(fmt::format("{} MCP servers failed to start", failed.size()));
}

} // namespace zorv::cli
