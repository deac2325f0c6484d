#pragma once

// `zorv` in a temporary home, started in its `work` directory against a scripted model: either
// without a terminal (CI set, standard input /dev/null) or on a pseudo-terminal, where the
// approval questions can be read and answered.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/agent/scripted_model.h"
#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {

class ToolCallRun {
 public:
  explicit ToolCallRun(const std::string& extra_config = "") : work_(home_.home() / "work") {
    std::filesystem::create_directories(work_);
    configure(extra_config);
  }

  // Writes the profile: the scripted model, tool_mode "ask", then `extra` (TOML lines).
  void configure(const std::string& extra) const {
    home_.write(".config/zorv/config.toml",
                fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = "
                            "\"openai-compatible\"\nproviders = [\"openai-compatible\"]\ndefault_model = "
                            "\"test-model\"\nprovider_base_url = \"{}/v1\"\ntool_mode = \"ask\"\n{}",
                            model_.base_url(), extra));
  }

  std::map<std::string, std::string> environment() const {
    auto env = home_.environment();
    env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test-secret";
    // Programs a case provides itself, so that it needs nothing installed beyond the suite's own.
    env["PATH"] = (home_.home() / "bin").string() + ":" + env["PATH"];
    return env;
  }

  // Runs without a terminal in the work directory.
  ProcessResult run(std::vector<std::string> args) const {
    return home_.run_without_terminal(std::move(args), environment(), work_);
  }

  // Starts on a pseudo-terminal in the work directory.
  std::unique_ptr<PtySession> start(const std::vector<std::string>& args) const {
    return std::make_unique<PtySession>(ZORV_BINARY_PATH, args, environment(), work_.string());
  }

  // What the tool call `id` returned to the model, as the last request carried it; empty when
  // no request carried it.
  std::string tool_result(const std::string& id) const {
    const auto requests = model_.requests();
    for (std::size_t index = requests.size(); index-- > 0;) {
      const nlohmann::json request = model_.request(index);
      for (const auto& message : request["messages"]) {
        if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == id) {
          return message.value("content", "");
        }
      }
    }
    return {};
  }

  ScriptedModel& model() { return model_; }
  const ZorvHome& home() const { return home_; }
  const std::filesystem::path& work() const { return work_; }

 private:
  ScriptedModel model_;
  ZorvHome home_;
  std::filesystem::path work_;
};

// The text the approval question shows between its banner and "Allow?", as the user saw it.
inline std::string question_block(const std::string& screen) {
  constexpr std::string_view kBanner = "[zorv] AI wants to execute:\n\n";
  const std::size_t start = screen.find(kBanner);
  if (start == std::string::npos) return "(no question)";
  const std::size_t body = start + kBanner.size();
  const std::size_t end = screen.find("Allow?", body);
  if (end == std::string::npos) return "(no prompt)";
  return screen.substr(body, end - body);
}

}  // namespace zorv::test
