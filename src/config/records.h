#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv::config {

struct TomlValue;
// A TOML array of any values.
using TomlArray = std::vector<TomlValue>;
// A TOML table; keys are kept in byte order, which is also the order they are written in.
using TomlTable = std::map<std::string, TomlValue, std::less<>>;

// A TOML date, time or date-time, kept in its TOML text form.
struct TomlDateTime {
  std::string text;
  bool operator==(const TomlDateTime&) const = default;
};

// One TOML value as read from a file, kept without interpretation.
struct TomlValue {
  std::variant<std::string, std::int64_t, double, bool, TomlDateTime, TomlArray, TomlTable> data;
  bool operator==(const TomlValue&) const = default;
};

// The settings of one profile, as stored in its file.
struct ProfileConfigFile {
  std::string provider;
  std::vector<std::string> providers;
  std::optional<std::string> default_provider;
  std::string default_model;
  std::string provider_base_url;
  std::string tool_mode;
  bool no_tools = false;
  bool auto_approve = false;
  // How often a request the service answered "busy" is tried again; unset means the default.
  std::optional<std::int64_t> max_retries;
  // How the commands the model runs are confined: "off", "read-only" or "workspace-write";
  // absent means off.
  std::optional<std::string> sandbox;
  // Whether confined commands may open network sockets; absent means no.
  std::optional<bool> sandbox_network;
  // Per-tool permission overrides, tool name to a raw value (a string or a table).
  TomlTable tool_permissions;
  // The MCP servers, server name to its raw settings table; checked by parse_mcp_servers.
  TomlTable mcp_servers;
  bool operator==(const ProfileConfigFile&) const = default;
};

// The two global pointers kept in config.toml.
struct GlobalConfig {
  std::string default_profile = "default";
  std::optional<std::string> active_profile = "default";
  bool operator==(const GlobalConfig&) const = default;
};

// The record of config.toml: the global pointers and the settings of the profile `default`.
struct CombinedConfigFile {
  std::string default_profile = "default";
  std::optional<std::string> active_profile;
  ProfileConfigFile profile;
  bool operator==(const CombinedConfigFile&) const = default;
};

// The field of ProfileConfigFile that one key fills, by its type.
using ProfileField =
    std::variant<std::string ProfileConfigFile::*, std::vector<std::string> ProfileConfigFile::*,
                 std::optional<std::string> ProfileConfigFile::*, bool ProfileConfigFile::*,
                 std::optional<std::int64_t> ProfileConfigFile::*,
                 std::optional<bool> ProfileConfigFile::*, TomlTable ProfileConfigFile::*>;

// One setting of a profile: its key in the TOML file and the field that holds it.
struct ProfileKey {
  std::string_view name;
  ProfileField field;
};

// Every key of a profile's settings, in the order they are written (the tables last). The
// reader, the writer and the checks of a profile all walk this list.
std::span<const ProfileKey> profile_keys();

// True when `profile` holds any setting: a non-blank text, a provider, a true flag, a tool
// permission or an MCP server.
bool has_settings(const ProfileConfigFile& profile);

}  // namespace zorv::config
