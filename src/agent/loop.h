#pragma once

#include <string>
#include <string_view>

#include "agent/agent_config.h"
#include "util/error.h"

namespace zorv::agent {

// Carries out `task` with the model and tools of `config`: requests and tool calls alternate
// until the model gives a final reply, whose text is returned unchanged. Fails with a provider
// error, a failed approval prompt, or when `config.max_iterations` requests did not finish the
// task. Approval answers that hold for the rest of the run are kept in `config`.
Result<std::string> run_agent(AgentConfig& config, std::string_view task);

}  // namespace zorv::agent
