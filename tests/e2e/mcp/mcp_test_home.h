#pragma once

// A home whose profile talks to a scripted model and names MCP servers, most of them the fault
// server of the tests in one of its modes; for the tests of `zorv mcp list` and of runs.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/agent/scripted_model.h"
#include "support/temp_home.h"

namespace zorv::test {

// The `[mcp_servers.NAME]` table of the fault server in `mode`, writing its events to `marker`,
// with `more` (TOML lines) added to the table.
inline std::string fault_server(const std::string& name, const std::string& mode, const std::filesystem::path& marker,
                                const std::string& more = "") {
  return fmt::format("\n[mcp_servers.{}]\ncommand = {}\nargs = [\"--mode\", \"{}\", \"--marker\", {}]\n{}\n", name,
                     nlohmann::json(std::string(MCP_FAULT_SERVER_PATH)).dump(), mode,
                     nlohmann::json(marker.string()).dump(), more);
}

class McpTestHome {
public:
  McpTestHome() : work_(home_.home() / "work") { std::filesystem::create_directories(work_); }

  // Writes the profile: the scripted model, `tool_mode`, then `tables` (TOML tables only).
  void configure(const std::string& tables, const std::string& tool_mode = "ask") const {
    home_.write(".config/zorv/config.toml",
                fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\n"
                            "provider = \"openai-compatible\"\nproviders = [\"openai-compatible\"]\n"
                            "default_model = \"test-model\"\nprovider_base_url = \"{}/v1\"\ntool_mode = \"{}\"\n{}",
                            model_.base_url(), tool_mode, tables));
  }

  // The environment of a run: the home's and the model service's key.
  std::map<std::string, std::string> environment() const {
    auto env = home_.environment();
    env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test-secret";
    return env;
  }

  // Runs zorv without a terminal (CI set, standard input /dev/null) in the work directory.
  ProcessResult run(std::vector<std::string> args) const {
    return home_.run_without_terminal(std::move(args), environment(), work_);
  }

  // The path of a marker file in the home (absent until a server writes it).
  std::filesystem::path marker(const std::string& name) const { return home_.home() / (name + ".marker"); }

  // The content of the tool result for call `id` in request `index`; "<none>" when absent.
  std::string tool_result(std::size_t index, const std::string& id) const {
    const nlohmann::json request = model_.request(index);
    for (const auto& message : request["messages"]) {
      if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == id) {
        return message.value("content", "");
      }
    }
    return "<none>";
  }

  const std::filesystem::path& work() const { return work_; }
  ScriptedModel& model() { return model_; }
  const ZorvHome& home() const { return home_; }

private:
  ScriptedModel model_;
  ZorvHome home_;
  std::filesystem::path work_;
};

inline constexpr std::string_view kDone = R"({"state":"success","output":"done"})";

} // namespace zorv::test
