#pragma once

#include <optional>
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

// What the tool tells approval about a call besides its permission target.
struct CallQuestion {
  // The call as the question shows it (`Tool::question_text`); the target when absent.
  std::optional<std::string> text;
  // Why the call must be put to the user even where the settings approve it
  // (`Tool::reason_to_ask`). Settings that refuse it still do, and "approve everything" (--yes,
  // "Always") still approves it.
  std::optional<std::string> reason_to_ask;
};

// Decides whether the call of `tool_name` with `arguments` may run, given the tool's
// `permission` and the call's `target` text: from the settings in `config`, or by asking the
// user on the terminal, with the question showing `question`. Records "Always" and ask_once
// answers in `config` (not the answer to a question that only the reason to ask raised). Fails
// only when the terminal prompt fails, which ends the run.
Result<ApprovalOutcome> approve_call(AgentConfig& config, std::string_view tool_name, const nlohmann::json& arguments,
                                     const tools::PermissionSetting& permission, std::string_view target,
                                     const CallQuestion& question = {});

}  // namespace zorv::agent
