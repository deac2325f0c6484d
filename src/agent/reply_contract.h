#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The reply contract: the JSON object the model is asked to end a task with, and the reading of
// a reply text back into an outcome. Everything here is a pure function of its input.
namespace zorv::agent {

// The outcome a reply announces. The first three are the success family.
enum class ReplyState { Success, SuccessWithWarnings, SuccessButCanGoDeeper, Fail, Proceeding };

// One reply that follows the contract.
struct AgentReply {
  ReplyState state = ReplyState::Success;  // only Success, Fail or Proceeding
  std::string output;
  std::string description;
  // The value of key "arguments" whenever the key is present (a JSON null included), null when
  // the key is missing. Shared because nothing changes it after parsing.
  std::shared_ptr<const nlohmann::json> arguments;
  std::optional<std::string> thinking;  // only when key "thinking" holds a string
};

// The think blocks of a reply and what is left without them.
struct ExtractedThinking {
  std::vector<std::string> blocks;  // trimmed contents, empty ones dropped, in order
  std::string rest;                 // the reply with every block, tags included, removed
};

// Splits the <think>…</think> blocks (any case, spanning lines) off `reply`.
ExtractedThinking extract_thinking(std::string_view reply);

// Reads `reply`, think blocks removed, as a contract object: the whole text, or else the slice
// from its first "{" to its last "}". Nothing when there is no object or its state is not
// "success", "fail" or "proceeding".
std::optional<AgentReply> parse_agent_reply(std::string_view reply);

// Reads one "status: value" or "state: value" line; nothing for any other line.
std::optional<ReplyState> parse_state_line(std::string_view line);

// The state of the first state line among the first 12 lines of `text`; nothing when none is.
std::optional<ReplyState> find_state_line(std::string_view text);

// The state `reply` announces: from a contract object in it, else from the first state line
// among its first 12 lines; nothing when neither gives one.
std::optional<ReplyState> find_reply_state(std::string_view reply);

// The lines of `reply` without the state lines among its first 12 lines.
std::vector<std::string> strip_state_lines(std::string_view reply);

// `task` followed by the output-contract block; `allow_proceeding` adds the "proceeding" state
// and the `arguments` key to the block.
std::string contract_addendum(std::string_view task, bool allow_proceeding);

}  // namespace zorv::agent
