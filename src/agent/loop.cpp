/*
 * Runs the agent loop for one task. AgentRun starts the conversation with a system prompt and the
 * task, then sends requests to the provider and handles each reply until a reply gives the final
 * text or the iteration limit is reached. For a tool-call reply, all the calls are recorded as one
 * assistant message, then each call is looked up, checked for a missing shell program, put through
 * approval and executed, and its result goes back as a tool message. For a text reply, the reply
 * state decides whether the text ends the run or a retry message is sent instead.
 * failure_pending_, fail_retries_ and tools_used_ carry what earlier replies did into that
 * decision, and an error from the provider or the approval prompt ends the run.
 */
#include "agent/loop.h"

#include <cstdio>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/approval.h"
#include "agent/missing_command.h"
#include "agent/reply_contract.h"
#include "agent/request_dump.h"
#include "agent/retry_messages.h"
#include "agent/system_prompt.h"
#include "terminal/printable.h"
#include "terminal/usage_report.h"
#include "util/json_depth.h"
#include "util/log.h"

namespace zorv::agent {

namespace {

using providers::ChatMessage;
using providers::ToolCall;

// How one tool call ended: the text for the model, and whether the call succeeded.
struct CallResult {
  std::string text;
  bool succeeded = false;
  // Stays NotRun for a call to an unknown tool or a missing shell program, which never reach
  // approval.
  CallDecision decision = CallDecision::NotRun;
  std::string target;
};

// Only a plain Deny counts here; a ToolPolicy whose mode is "deny" is still offered to the model
// and refused by approval.
bool is_denied(const tools::PermissionSetting& permission) {
  const auto* plain = std::get_if<tools::ToolPermission>(&permission);
  return plain != nullptr && *plain == tools::ToolPermission::Deny;
}

// Arguments that nest too deep or do not parse become JSON null instead of an error, so the call
// still reaches permission_target and approval.
nlohmann::json parse_arguments(const std::string& text) {
  if (json_depth::exceeds(text)) return nlohmann::json();
  auto arguments = nlohmann::json::parse(text, nullptr, false);
  return arguments.is_discarded() ? nlohmann::json() : arguments;
}

// The state of one run of the loop.
class AgentRun {
 public:
  AgentRun(AgentConfig& config, std::string_view task)
      : config_(config), allow_proceeding_(config.plan_mode && !config.auto_approve && !config.silent) {
    const auto& confinement = sandbox::run_settings();
    const auto prompt = build_system_prompt({.allow_proceeding = allow_proceeding_,
                                             .think = config.think,
                                             .sandbox = confinement.mode,
                                             .sandbox_network = confinement.network},
                                            operating_system_name(), current_directory_text());
    messages_.push_back(ChatMessage::system(prompt));
    messages_.push_back(ChatMessage::user(std::string(task)));
    // definitions_ keeps the order of config.tools, which run_call relies on when it uses one
    // index for both.
    for (const auto& tool : config.tools) definitions_.push_back(tool->definition());
    for (const auto& definition : definitions_) {
      // A denied tool stays in definitions_, so a call to it is refused by approval instead of
      // reported as unknown.
      if (is_denied(definition.permission)) continue;
      if (definition.function.name == "ask" && !allow_proceeding_) continue;
      offered_.push_back(definition.function);
    }
  }

  Result<std::string> run() {
    const auto logger = log::get("agent");
    // Every request counts, including those that follow a retry message: with max_iterations 30,
    // at most 30 requests are sent.
    while (iteration_ < config_.max_iterations) {
      ++iteration_;
      logger->info("Agent iteration {}/{}", iteration_, config_.max_iterations);
      auto reply = request();
      if (!reply) return std::unexpected(std::move(reply.error()));
      if (!reply->is_text()) {
        if (auto handled = handle_tool_batch(reply->tool_calls()); !handled) {
          return std::unexpected(std::move(handled.error()));
        }
        continue;
      }
      // An empty optional means handle_text queued a retry message, so the loop asks again.
      if (auto final_text = handle_text(reply->text())) return std::move(*final_text);
    }
    return fail(fmt::format("Agent loop reached maximum iterations ({}). Stopping.", config_.max_iterations));
  }

 private:
  Result<providers::ProviderReply> request() {
    ++request_number_;
    if (config_.detail) {
      std::fflush(stdout);
      terminal::print_detail_request(request_number_, render_request_dump(messages_));
    }
    config_.report().request_sent(request_number_);
    // Only offered_ is sent, so the model never sees denied tools.
    auto reply = config_.provider->chat_with_tools(config_.model, messages_, offered_);
    if (reply) {
      const bool text = reply->is_text();
      config_.report().reply_received(request_number_, text ? ReplyKind::Text : ReplyKind::ToolCalls,
                                      text ? 0 : reply->tool_calls().size());
    }
    return reply;
  }

  Status handle_tool_batch(const std::vector<ToolCall>& calls) {
    if (config_.detail) terminal::print_detail_response(request_number_, render_tool_calls(calls));
    // Set once and never cleared; a Fail reply is retried only after some tool was called.
    if (!calls.empty()) tools_used_ = true;
    std::vector<providers::ToolCallRecord> records;
    records.reserve(calls.size());
    for (const auto& call : calls) records.push_back({call.id, "function", call.name, call.arguments, call.signature});
    // The assistant message listing every call goes in before the results, so each tool message
    // answers an id the model already sent.
    messages_.push_back(ChatMessage::assistant(std::nullopt, std::move(records)));

    std::vector<FailedCall> failures;
    bool any_success = false;
    // Calls run one by one in the model's order; an approval-prompt error ends the whole run
    // before the remaining calls.
    for (const auto& call : calls) {
      auto result = run_call(call);
      if (!result) return std::unexpected(std::move(result.error()));
      config_.report().tool_call_finished(
          {call.name, result->target, result->decision, result->succeeded, result->text});
      if (result->succeeded) {
        any_success = true;
        messages_.push_back(ChatMessage::tool(call.id, std::move(result->text)));
      } else {
        messages_.push_back(ChatMessage::tool(call.id, "[Tool call failed] " + result->text));
        failures.push_back({call.name, std::move(result->text)});
      }
    }
    // Any failure marks a failure as pending; a batch of only successes clears it and resets the
    // Fail retries; an empty batch changes neither.
    if (!failures.empty()) {
      failure_pending_ = true;
      messages_.push_back(ChatMessage::user(failure_summary(failures)));
    } else if (any_success) {
      failure_pending_ = false;
      fail_retries_ = 0;
    }
    return {};
  }

  // Approves and runs one call; fails only when the approval prompt failed.
  Result<CallResult> run_call(const ToolCall& call) {
    const std::size_t index = find_tool(call.name);
    // An index equal to the number of definitions means no tool has this name.
    if (index == definitions_.size()) return CallResult{fmt::format("Unknown tool: {}", call.name), false, {}, {}};
    const tools::Tool* tool = config_.tools[index].get();
    const tools::ToolDefinition& definition = definitions_[index];
    const auto arguments = parse_arguments(call.arguments);
    const std::string target = tool->permission_target(arguments);

    // Checked before approval, so the user is not asked about a command that cannot run; the
    // result reads like the shell's own message.
    if (auto missing = missing_shell_program(call.name, arguments)) {
      if (config_.detail) {
        std::fflush(stdout);
        fmt::print(stderr, "[zorv] {}: {}  \u2717 (command not found: {})\n", call.name,
                   terminal::printable(target, false), *missing);
      }
      return CallResult{fmt::format("[stderr] sh: 1: {}: not found", *missing), false, CallDecision::NotRun, target};
    }

    const CallQuestion question{tool->question_text(arguments), tool->reason_to_ask(arguments)};
    auto approval = approve_call(config_, call.name, arguments, definition.permission, target, question);
    if (!approval) return std::unexpected(std::move(approval.error()));
    if (const auto* refused = std::get_if<Refused>(&*approval)) {
      return CallResult{refused->text, false, CallDecision::Refused, target};
    }

    // The ask tool puts the model's question to the user.
    const bool asks_user = call.name == "ask";
    if (asks_user) config_.report().question_asked(target);
    // These are the approved arguments, which may be the user's edited copy rather than the
    // model's.
    auto output = tool->execute(std::get<Approved>(*approval).arguments);
    // A failing tool still counts as approved; only succeeded tells the failure apart.
    if (!output) return CallResult{"Error: " + error_text(output.error()), false, CallDecision::Approved, target};
    if (asks_user) config_.report().question_answered(*output);
    return CallResult{std::move(*output), true, CallDecision::Approved, target};
  }

  // The final text, or nothing when the loop goes on with a retry message.
  std::optional<std::string> handle_text(const std::string& text) {
    if (config_.detail) terminal::print_detail_response(request_number_, text);
    const auto state = find_reply_state(text);
    // A text without a state ends the run, unless a tool failure is still pending; then it is sent
    // back with a retry message.
    if (!state) {
      if (!failure_pending_) return text;
      messages_.push_back(ChatMessage::user(no_state_retry_message(text)));
      return std::nullopt;
    }
    switch (*state) {
      case ReplyState::Success:
      case ReplyState::SuccessWithWarnings:
      case ReplyState::SuccessButCanGoDeeper:
        failure_pending_ = false;
        fail_retries_ = 0;
        return text;
      case ReplyState::Fail:
        // With retry_budget 2, the first two Fail replies get retry messages (fail_retries_ 1,
        // then 2) and the third is returned as final.
        if (fail_retries_ >= config_.retry_budget || !tools_used_) return text;
        failure_pending_ = true;
        ++fail_retries_;
        messages_.push_back(ChatMessage::user(fail_retry_message(fail_retries_, config_.retry_budget, text)));
        return std::nullopt;
      case ReplyState::Proceeding:
        // Where the user can be asked, the run flow asks the model's question and starts again
        // with the answer; nagging the model to go on would leave the question unanswered.
        if (config_.silent || allow_proceeding_) return text;
        failure_pending_ = true;
        messages_.push_back(ChatMessage::user(std::string(proceeding_retry_message())));
        return std::nullopt;
    }
    // Reached only for a state value outside the listed cases.
    return text;
  }

  // The index of the first tool named `name`, the number of tools when there is none.
  std::size_t find_tool(std::string_view name) const {
    std::size_t index = 0;
    while (index < definitions_.size() && definitions_[index].function.name != name) ++index;
    return index;
  }

  // The message of `error` with its causes, as one line for the model.
  static std::string error_text(const Error& error) {
    std::string text = error.message;
    for (const auto& cause : error.causes) text += ": " + cause;
    return text;
  }

  AgentConfig& config_;
  const bool allow_proceeding_;
  // The definition of every tool of the run, in the order of `config_.tools`.
  std::vector<tools::ToolDefinition> definitions_;
  std::vector<providers::ToolDefinition> offered_;
  std::vector<ChatMessage> messages_;
  std::uint32_t iteration_ = 0;
  std::uint64_t request_number_ = 0;
  std::uint32_t fail_retries_ = 0;
  bool failure_pending_ = false;
  bool tools_used_ = false;
};

}  // namespace

// The AgentRun lives for this call only, but approval writes its answers into the caller's config,
// where they stay.
Result<std::string> run_agent(AgentConfig& config, std::string_view task) { return AgentRun(config, task).run(); }

}  // namespace zorv::agent
