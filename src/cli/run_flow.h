#pragma once

#include <string>

#include "cli/command_line.h"
#include "cli/final_reply.h"
#include "providers/provider.h"
#include "tools/tool.h"
#include "util/error.h"

namespace zorv::cli {

// The client and model every request of one run goes to.
struct RunTarget {
  std::string provider_name;
  std::string model;
  providers::Provider* provider;
};

// Extends `base_prompt` after the model asked for more input: in a plan run with the user's
// answer to `request`, otherwise with the note that nobody can be asked.
Result<std::string> continue_after_follow_up(std::string base_prompt, const FollowUpRequest& request,
                                             const RunOptions& options);

// The agent path of a run: each cycle hands `base_prompt` to the agent loop with `tools`, and the
// loop's final text goes to the final-reply handling until the task is done. Approval answers
// ("Always", ask_once) hold across the cycles.
Status run_agent_cycles(std::string base_prompt, const RunTarget& target, const RunOptions& options,
                        tools::ToolList tools, bool auto_approve);

}  // namespace zorv::cli
