// The reply-contract reader on arbitrary reply texts.

#include "agent/reply_contract.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string_view reply = fuzz::as_text(data, size);

  // Removing think blocks must never lengthen the reply, and no empty block may be kept.
  const auto thinking = agent::extract_thinking(reply);
  fuzz::require(thinking.rest.size() <= reply.size(), "removing think blocks never adds text");
  for (const auto& block : thinking.blocks)
    fuzz::require(!block.empty(), "empty think blocks are dropped");

  // Only when the reply parses as a contract object: its state must be one of the three, and the
  // reply with think blocks removed must also yield a state.
  if (const auto parsed = agent::parse_agent_reply(reply)) {
    const auto state = parsed->state;
    fuzz::require(state == agent::ReplyState::Success || state == agent::ReplyState::Fail ||
                      state == agent::ReplyState::Proceeding,
                  "a contract object has one of three states");
    fuzz::require(agent::find_reply_state(thinking.rest).has_value(),
                  "a contract object gives the reply without think blocks a state");
  }
  const auto lines = agent::strip_state_lines(reply);
  // Each line kept after state lines are stripped must be no longer than the reply it came from.
  for (const auto& line : lines)
    fuzz::require(line.size() <= reply.size(), "a kept line comes from the reply");
  (void)agent::contract_addendum(reply, size % 2 == 0);
  return 0;
}
