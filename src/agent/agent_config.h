#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "agent/run_observer.h"
#include "providers/provider.h"
#include "tools/tool.h"

namespace zorv::agent {

// The settings of the agent loop for one run. The run flow builds it once and hands it to every
// cycle of the run; approval changes `auto_approve` (after "Always") and `ask_once_decisions`,
// so those answers hold for the rest of the run.
struct AgentConfig {
  std::string model;
  // All tools of the run, the denied ones included (their calls are refused, not unknown).
  tools::ToolList tools;
  std::uint32_t max_iterations = 30;
  // "fail" replies retried in a row before one is accepted.
  std::uint32_t retry_budget = 2;
  bool auto_approve = false;
  bool detail = false;
  bool think = false;
  bool silent = false;
  bool plan_mode = false;
  providers::Provider* provider = nullptr;
  // Answers given for tools whose permission is ask_once, by tool name (true: yes).
  std::map<std::string, bool, std::less<>> ask_once_decisions;
  // Told about each request, reply, tool call and question; nullptr for nobody.
  RunObserver* observer = nullptr;

  RunObserver& report() const { return observer != nullptr ? *observer : ignoring_observer(); }
};

}  // namespace zorv::agent
