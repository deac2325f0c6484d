#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/reply_contract.h"
#include "util/error.h"

namespace zorv::cli {

// The model asks for more input before it can go on.
struct FollowUpRequest {
  std::string prompt;                // the question to show
  std::vector<std::string> options;  // the choices; empty for a free-text answer
  std::string description;           // the reply's description, unchanged
};

// How a final reply is shown: `think` prints the model's thinking first (--think); `silent`
// means the user may not be asked anything (--silent).
struct FinalReplyOptions {
  bool think = false;
  bool silent = false;
};

// Prints what the user should see of the final `reply` on standard output and decides how the
// run goes on: nothing when it is done, a request when the model needs more input and the user
// can be asked, or an error when the reply reports a failure (or more input that cannot be asked).
Result<std::optional<FollowUpRequest>> handle_final_reply(std::string_view reply, FinalReplyOptions options);

// The follow-up a Proceeding `reply` asks for: its description (or a stock question) as the
// prompt, replaced or completed by what its `arguments` give.
FollowUpRequest build_follow_up_request(const agent::AgentReply& reply);

// Asks the user the follow-up `request` on the terminal (a choice list when it has options,
// else a text input) and returns the answer; fails when `silent` is set or nobody can be asked.
Result<std::string> ask_follow_up(const FollowUpRequest& request, bool silent);

// Prints `text` as a "[thinking]" line on standard output.
void print_thinking(std::string_view text);

}  // namespace zorv::cli
