#pragma once

// A user who runs zorv inside a project they did not write: a home with the user's own profile,
// whose model is a scripted service, and a project folder beside it that may hold hostile files.

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/agent/scripted_model.h"
#include "support/temp_home.h"

namespace zorv::test {

inline constexpr std::string_view kDone = R"({"state":"success","output":"done"})";

// The contents of a profile file that sends every request to `base_url`.
inline std::string profile_text(const std::string& base_url, const std::string& model, const std::string& tool_mode) {
  return fmt::format("provider = \"openai-compatible\"\nproviders = [\"openai-compatible\"]\n"
                     "default_model = \"{}\"\nprovider_base_url = \"{}/v1\"\ntool_mode = \"{}\"\n",
                     model, base_url, tool_mode);
}

// The lines of `text`, for looking up whole `NAME=value` lines of `env` output.
inline std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// The value of header `name` in `request`, or "(missing)".
inline std::string header(const RecordedRequest& request, const std::string& name) {
  const auto it = request.headers.find(name);
  return it == request.headers.end() ? "(missing)" : it->second;
}

class ProjectRun {
 public:
  explicit ProjectRun(const std::string& tool_mode = "allow") : project_(home_.home() / "project") {
    std::filesystem::create_directories(project_);
    home_.write(".config/zorv/config.toml", "default_profile = \"default\"\nactive_profile = \"default\"\n" +
                                                profile_text(model_.base_url(), "test-model", tool_mode));
  }

  const ZorvHome& home() const { return home_; }
  ScriptedModel& model() { return model_; }
  const std::filesystem::path& project() const { return project_; }
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& content) const {
    return home_.write(project_.lexically_relative(home_.home()) / relative, content);
  }

  // The environment of a run: the user's key for the profile's provider, nothing interactive.
  std::map<std::string, std::string> environment() const {
    auto env = home_.environment();
    env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-user-key";
    env["CI"] = "true";
    return env;
  }

  // Runs zorv in the project folder with `env` as its whole environment.
  ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env) const {
    RunSpec invocation;
    invocation.args = std::move(args);
    invocation.cwd = project_;
    return run_process(zorv_binary(), invocation.args, env, invocation);
  }
  ProcessResult run(std::vector<std::string> args) const { return run(std::move(args), environment()); }

  // What the tool call `id` returned, as the model saw it in request `index`.
  std::string tool_output(std::size_t index, const std::string& id) const {
    const nlohmann::json request = model_.request(index);
    for (const auto& message : request["messages"]) {
      if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == id) {
        return message.value("content", "");
      }
    }
    return "(no result for " + id + ")";
  }

 private:
  ScriptedModel model_;
  ZorvHome home_;
  std::filesystem::path project_;
};

}  // namespace zorv::test
