#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "agent/agent_config.h"
#include "tools/tool.h"
#include "util/error.h"

namespace zorv::agent {

// The call may run with these arguments (the model's own, or the user's edited copy).
struct Approved {
  nlohmann::json arguments;
};

// The call may not run; `text` becomes its failure result for the model.
struct Refused {
  std::string text;
};

using ApprovalOutcome = std::variant<Approved, Refused>;

// Decides whether the call of `tool_name` with `arguments` may run, given the tool's
// `permission` and the call's `target` text: from the settings in `config`, or by asking the
// user on the terminal. Records "Always" and ask_once answers in `config`. Fails only when the
// terminal prompt fails, which ends the run.
Result<ApprovalOutcome> approve_call(AgentConfig& config, std::string_view tool_name,
                                     const nlohmann::json& arguments, const tools::PermissionSetting& permission,
                                     std::string_view target);

}  // namespace zorv::agent
