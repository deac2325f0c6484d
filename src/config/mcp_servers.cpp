/*
 * Turns a profile's raw `mcp_servers` table into checked McpServer records. parse_mcp_servers
 * walks the table in its key order and requires each entry to be a table. It hands that table to a
 * ServerReader, which rejects unknown keys, reads each setting by its expected TOML type and
 * enforces the rules that separate local servers from remote ones. The first failure ends the
 * whole parse, so the caller gets either every server or one error. Each error is prefixed with
 * the server's name by error().
 */
#include "config/mcp_servers.h"

#include <cmath>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace zorv::config {

namespace {

// Longer timeouts are typing slips; the cap also keeps the conversion to milliseconds exact.
constexpr double kMaxTimeoutSeconds = 24.0 * 60 * 60;

// The keys a server table may hold. read() checks every key against this set before reading any
// value, so a misspelt key fails instead of being silently ignored.
const std::set<std::string_view> kKnownKeys = {
    "command",         "args",         "url",           "bearer_token_env", "env", "cwd",
    "startup_timeout", "tool_timeout", "enabled_tools", "disabled_tools",
};

// Reads one server's table; every error names the server.
class ServerReader {
public:
  // Holds only references, so the name and the table must outlive the reader; parse_mcp_servers
  // calls read() on a temporary at once, which keeps them alive.
  ServerReader(std::string_view name, const TomlTable& table) : name_(name), table_(table) {}

  // The order of steps matters. Unknown keys are refused first. `command` and `url` then settle
  // is_remote(), and the later local-only and remote-only checks depend on it.
  Result<McpServer> read() {
    McpServer server;
    server.name = std::string(name_);
    for (const auto& [key, value] : table_) {
      if (!kKnownKeys.contains(key)) return error(fmt::format("unknown key `{}`", key));
    }
    if (auto ok = string_key("command", server.command); !ok) return std::unexpected(ok.error());
    if (auto ok = string_key("url", server.url); !ok) return std::unexpected(ok.error());
    // Exactly one of the two must be non-empty. An empty string counts as unset, so `command = ""`
    // with no `url` fails just as a table with neither key does.
    if (server.command.empty() == server.url.empty()) return error("set either `command` or `url`");

    if (auto ok = string_list("args", server.args); !ok) return std::unexpected(ok.error());
    if (auto ok = environment(server.env); !ok) return std::unexpected(ok.error());
    std::string cwd;
    if (auto ok = string_key("cwd", cwd); !ok) return std::unexpected(ok.error());
    // An absent `cwd` leaves the path empty.
    server.cwd = cwd;
    if (table_.contains("bearer_token_env")) {
      // Presence of the key alone engages the optional. A non-string value then fails inside
      // string_key, while an empty string still leaves an engaged, empty name.
      server.bearer_token_env.emplace();
      if (auto ok = string_key("bearer_token_env", *server.bearer_token_env); !ok) return std::unexpected(ok.error());
    }
    for (std::string_view local_only : {"args", "env", "cwd"}) {
      // Tests the table for the key, not the value read, so even `args = []` or `env = {}` on a
      // remote server is refused.
      if (server.is_remote() && table_.contains(local_only)) {
        return error(fmt::format("`{}` is only for servers started with `command`", local_only));
      }
    }
    if (!server.is_remote() && server.bearer_token_env) {
      return error("`bearer_token_env` is only for servers reached by `url`");
    }

    if (auto ok = timeout("startup_timeout", server.startup_timeout); !ok) return std::unexpected(ok.error());
    if (auto ok = timeout("tool_timeout", server.tool_timeout); !ok) return std::unexpected(ok.error());
    if (table_.contains("enabled_tools")) {
      // Engaged whenever the key is present, so `enabled_tools = []` differs from leaving the key
      // out: with the key set, only the listed tools (here none) are offered.
      server.enabled_tools.emplace();
      if (auto ok = string_list("enabled_tools", *server.enabled_tools); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = string_list("disabled_tools", server.disabled_tools); !ok) return std::unexpected(ok.error());
    return server;
  }

private:
  // Prefixes the server's name, e.g. "MCP server 'docs': unknown key `comand`".
  std::unexpected<Error> error(std::string_view what) const {
    return fail(fmt::format("MCP server '{}': {}", name_, what));
  }

  std::unexpected<Error> wrong_type(std::string_view key, std::string_view expected) const {
    return error(fmt::format("invalid type for key `{}`: expected {}", key, expected));
  }

  const TomlValue* find(std::string_view key) const {
    const auto found = table_.find(key);
    return found == table_.end() ? nullptr : &found->second;
  }

  // An absent key leaves `out` untouched, so the field keeps its default; only a TOML string is
  // accepted.
  Status string_key(std::string_view key, std::string& out) const {
    const TomlValue* value = find(key);
    if (value == nullptr) return {};
    const auto* text = std::get_if<std::string>(&value->data);
    if (text == nullptr) return wrong_type(key, "a string");
    out = *text;
    return {};
  }

  // Appends to `out` item by item. A single non-string item fails the whole key with the same
  // message as a non-array value.
  Status string_list(std::string_view key, std::vector<std::string>& out) const {
    const TomlValue* value = find(key);
    if (value == nullptr) return {};
    const auto* array = std::get_if<TomlArray>(&value->data);
    if (array == nullptr) return wrong_type(key, "an array of strings");
    for (const TomlValue& item : *array) {
      const auto* text = std::get_if<std::string>(&item.data);
      if (text == nullptr) return wrong_type(key, "an array of strings");
      out.push_back(*text);
    }
    return {};
  }

  // Variables come out in the table's key order. A name that is empty or contains '=' is refused,
  // because it cannot form a NAME=VALUE environment entry.
  Status environment(std::vector<std::pair<std::string, std::string>>& out) const {
    const TomlValue* value = find("env");
    if (value == nullptr) return {};
    const auto* table = std::get_if<TomlTable>(&value->data);
    if (table == nullptr) return wrong_type("env", "a table of strings");
    for (const auto& [variable, setting] : *table) {
      const auto* text = std::get_if<std::string>(&setting.data);
      // The key is reported as `env.NAME`, so the message points at the one bad variable.
      if (text == nullptr) return wrong_type(fmt::format("env.{}", variable), "a string");
      if (variable.empty() || variable.find('=') != std::string::npos) {
        return error(fmt::format("`env` cannot set a variable named '{}'", variable));
      }
      out.emplace_back(variable, *text);
    }
    return {};
  }

  // Accepts both TOML integers and floats as seconds. For example, `startup_timeout = 2.5` becomes
  // 2500 ms and `tool_timeout = 30` becomes 30000 ms.
  Status timeout(std::string_view key, std::chrono::milliseconds& out) const {
    const TomlValue* value = find(key);
    if (value == nullptr) return {};
    double seconds = 0;
    if (const auto* whole = std::get_if<std::int64_t>(&value->data)) {
      seconds = static_cast<double>(*whole);
    } else if (const auto* fraction = std::get_if<double>(&value->data)) {
      seconds = *fraction;
    } else {
      return wrong_type(key, "a number");
    }
    // Rejects NaN, infinities, zero, negatives and anything over a day. The value 86400 itself
    // passes and becomes 86400000 ms; a value of 0.0004 passes here and is then rounded up to 1 ms
    // below.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTimeoutSeconds) {
      return error(fmt::format("`{}` must be a positive number of seconds", key));
    }
    // A fraction of a millisecond still waits a little rather than not at all.
    out = std::chrono::milliseconds(std::max<std::int64_t>(1, std::llround(seconds * 1000)));
    return {};
  }

  std::string_view name_;
  const TomlTable& table_;
};

} // namespace

// Servers come out in the table's key order, which is the byte order of their names.
Result<std::vector<McpServer>> parse_mcp_servers(const TomlTable& table) {
  std::vector<McpServer> servers;
  for (const auto& [name, value] : table) {
    const auto* settings = std::get_if<TomlTable>(&value.data);
    if (settings == nullptr) return fail(fmt::format("MCP server '{}': expected a table of settings", name));
    auto server = ServerReader(name, *settings).read();
    // Stops at the first faulty server and returns its error alone.
    if (!server) return std::unexpected(std::move(server.error()));
    servers.push_back(std::move(*server));
  }
  return servers;
}

} // namespace zorv::config
