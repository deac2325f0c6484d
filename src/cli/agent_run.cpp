// The agent path of the run flow: the loop may call tools over many requests, and its final
// text is handled like a single reply.

#include "agent/agent_config.h"
#include "agent/loop.h"
#include "cli/final_reply.h"
#include "cli/run_flow.h"
#include "cli/run_report.h"

namespace zorv::cli {

Status run_agent_cycles(std::string base_prompt, const RunTarget& target, const RunOptions& options,
                        tools::ToolList tools, bool auto_approve) {
  agent::AgentConfig config{
      .model = target.model,
      .tools = std::move(tools),
      .auto_approve = auto_approve,
      .detail = options.detail,
      .think = options.think,
      .silent = options.silent,
      .plan_mode = options.plan_mode,
      .provider = target.provider,
      .ask_once_decisions = {},
      .observer = &run_report(),
  };
  for (;;) {
    auto reply = agent::run_agent(config, base_prompt);
    if (!reply) return std::unexpected(std::move(reply.error()));
    run_report().final_reply(*reply);
    auto outcome = handle_final_reply(*reply, {.think = options.think, .silent = options.silent});
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (!*outcome) return {};
    auto extended = continue_after_follow_up(std::move(base_prompt), **outcome, options);
    if (!extended) return std::unexpected(std::move(extended.error()));
    base_prompt = std::move(*extended);
  }
}

}  // namespace zorv::cli
