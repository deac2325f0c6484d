// Test-only program: runs tool-call approval for a list of calls that share one run's settings,
// so that the pseudo-terminal tests can answer its questions as a user would. Not part of zorv.
//
//   approval_driver [--no-controlling-terminal] [--stderr-to FILE] SCRIPT
//
// SCRIPT is JSON: {"config": {"auto_approve", "plan_mode", "silent", "detail": bool...},
//                  "calls": [{"tool": name, "arguments": any, "permission": word or
//                             {"blacklist": [...], "whitelist": [...], "mode": text},
//                             "target": text, "question": text, "reason": text}...]}
// A call's permission defaults to the tool's built-in one, and its target, question text and
// reason to ask to what the tool itself says. After each call the driver prints "outcome N: approved ARGS",
// "outcome N: refused TEXT" or "outcome N: error MESSAGE | CAUSE..."; at the end it prints the
// run's auto_approve and ask_once answers.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/approval.h"
#include "tools/builtin.h"
#include "tools/registry.h"

namespace {

using namespace zorv;
using nlohmann::json;

const tools::Tool* find_tool(const tools::ToolList& tools, const std::string& name) {
  for (const auto& tool : tools) {
    if (tool->definition().function.name == name) return tool.get();
  }
  return nullptr;
}

tools::PermissionSetting permission_of(const json& call, const tools::Tool* tool) {
  const json permission = call.value("permission", json());
  if (permission.is_string()) return tools::parse_permission(permission.get<std::string>()).value();
  if (permission.is_object()) {
    return tools::ToolPolicy{permission.value("blacklist", std::vector<std::string>()),
                             permission.value("whitelist", std::vector<std::string>()),
                             permission.value("mode", std::string())};
  }
  return tool != nullptr ? tool->definition().permission : tools::PermissionSetting(tools::ToolPermission::Ask);
}

std::string outcome_text(const Result<agent::ApprovalOutcome>& outcome) {
  if (!outcome) {
    std::string text = "error " + outcome.error().message;
    for (const auto& cause : outcome.error().causes)
      text += " | " + cause;
    return text;
  }
  if (const auto* approved = std::get_if<agent::Approved>(&*outcome)) {
    return "approved " + approved->arguments.dump();
  }
  return "refused " + std::get<agent::Refused>(*outcome).text;
}

void print_run_state(const agent::AgentConfig& config) {
  std::string answers;
  for (const auto& [tool, yes] : config.ask_once_decisions)
    answers += fmt::format(" {}={}", tool, yes ? "yes" : "no");
  std::printf("auto_approve: %s\nask_once:%s\n", config.auto_approve ? "yes" : "no", answers.c_str());
}

int run(const json& script) {
  const json settings = script.value("config", json::object());
  agent::AgentConfig config;
  config.auto_approve = settings.value("auto_approve", false);
  config.plan_mode = settings.value("plan_mode", false);
  config.silent = settings.value("silent", false);
  config.detail = settings.value("detail", false);

  const tools::ToolList tools = tools::builtin_tools();
  std::size_t number = 0;
  for (const json& call : script.at("calls")) {
    const std::string name = call.at("tool");
    const tools::Tool* tool = find_tool(tools, name);
    const json arguments = call.value("arguments", json::object());
    const std::string target = call.contains("target") ? call["target"].get<std::string>()
                               : tool                  ? tool->permission_target(arguments)
                                                       : "";
    agent::CallQuestion question;
    if (tool != nullptr) question = {tool->question_text(arguments), tool->reason_to_ask(arguments)};
    if (call.contains("question")) question.text = call["question"].get<std::string>();
    if (call.contains("reason")) question.reason_to_ask = call["reason"].get<std::string>();
    const auto outcome = agent::approve_call(config, name, arguments, permission_of(call, tool), target, question);
    std::printf("outcome %zu: %s\n", ++number, outcome_text(outcome).c_str());
    std::fflush(stdout);
  }
  print_run_state(config);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--no-controlling-terminal") {
    // Gives the terminal up as a daemon does, so that no question can reach it once standard
    // error goes elsewhere; the hang-up this sends to the driver itself is ignored.
    ::signal(SIGHUP, SIG_IGN);
    ::ioctl(STDIN_FILENO, TIOCNOTTY);
    ::signal(SIGHUP, SIG_DFL);
    args.erase(args.begin());
  }
  if (args.size() == 3 && args[0] == "--stderr-to") {
    const int fd = ::open(args[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) return 4;
    ::close(fd);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 1) return 2;
  const json script = json::parse(args[0], nullptr, false);
  if (script.is_discarded() || !script.is_object()) return 2;
  return run(script);
}
