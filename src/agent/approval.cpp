#include "agent/approval.h"

#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <re2/re2.h>

#include "agent/call_question.h"
#include "terminal/printable.h"
#include "terminal/prompt.h"
#include "terminal/raw_mode.h"
#include "terminal/terminal.h"
#include "util/overloaded.h"

namespace zorv::agent {

namespace {

using nlohmann::json;
using tools::PermissionSetting;
using tools::ToolPermission;
using tools::ToolPolicy;

constexpr std::string_view kAskOutsidePlan =
    "The ask tool is only available via `zorv plan`. Make your best judgment and proceed without user input.";
constexpr std::string_view kNonInteractive = "Denied: non-interactive mode. Use --yes to auto-approve.";

// What the settings say about a call before anyone is asked.
struct Approve {};
struct Deny {
  std::string reason;
};
struct Ask {};
using Verdict = std::variant<Approve, Deny, Ask>;

// One call being judged. Texts from the model are neutralised before they reach the terminal;
// the arguments sent on are never touched.
struct Call {
  std::string_view tool_name;
  const json& arguments;
  const PermissionSetting& permission;
  std::string_view target;
  const CallQuestion& question;

  std::string shown_name() const { return terminal::printable(tool_name, false); }
  std::string shown_target() const { return terminal::printable(target, false); }
  // An ask_once answer is about the tool's ordinary calls: the answer to a call asked about for a
  // reason of its own is not recorded (a Yes recorded earlier does not spare it the question).
  bool records_answer() const {
    const auto* plain = std::get_if<ToolPermission>(&permission);
    return plain != nullptr && *plain == ToolPermission::AskOnce && !question.reason_to_ask;
  }
};

void write_stderr(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void status_line(const AgentConfig& config, std::string_view line) {
  if (config.detail) write_stderr(fmt::format("[zorv] {}\n", line));
}

ApprovalOutcome approve(const AgentConfig& config, const Call& call, json arguments) {
  status_line(config, fmt::format("{}: {}  \u2713", call.shown_name(), call.shown_target()));
  return Approved{std::move(arguments)};
}

ApprovalOutcome deny(const AgentConfig& config, const Call& call, std::string_view reason) {
  status_line(config, fmt::format("{}: {}  \u2717 ({})", call.shown_name(), call.shown_target(), reason));
  return Refused{fmt::format("Denied: {}", reason)};
}

// The first of `patterns` found anywhere in `target`. Patterns are compiled here, at use, and
// one that does not compile is passed over without a word; RE2 runs in linear time, so no
// pattern can stall a run.
std::optional<std::string_view> first_match(std::span<const std::string> patterns, std::string_view target) {
  for (const std::string& pattern : patterns) {
    const RE2 compiled(pattern, RE2::Quiet);
    if (compiled.ok() && RE2::PartialMatch(target, compiled)) return pattern;
  }
  return std::nullopt;
}

Verdict judge_policy(const ToolPolicy& policy, std::string_view target) {
  if (auto pattern = first_match(policy.blacklist, target)) {
    return Deny{fmt::format("matched blacklist pattern: {}", *pattern)};
  }
  if (!policy.whitelist.empty()) {
    if (first_match(policy.whitelist, target)) return Approve{};
    return Deny{"not in whitelist"};
  }
  if (policy.mode == "allow") return Approve{};
  if (policy.mode == "deny") return Deny{"tool is disabled"};
  return Ask{};
}

Verdict judge_permission(const AgentConfig& config, const Call& call, ToolPermission permission) {
  switch (permission) {
    case ToolPermission::Allow: return Approve{};
    case ToolPermission::Deny: return Deny{"tool is disabled"};
    case ToolPermission::Ask: return Ask{};
    case ToolPermission::AskOnce: break;
  }
  const auto decision = config.ask_once_decisions.find(call.tool_name);
  if (decision == config.ask_once_decisions.end()) return Ask{};
  if (decision->second) return Approve{};
  return Deny{"previously denied"};
}

Verdict judge(const AgentConfig& config, const Call& call) {
  const auto* plain = std::get_if<ToolPermission>(&call.permission);
  if (config.auto_approve) {
    // Approving everything never lifts a tool the settings switched off.
    if (plain != nullptr && *plain == ToolPermission::Deny) return Deny{"tool is disabled"};
    return Approve{};
  }
  if (plain != nullptr) return judge_permission(config, call, *plain);
  return judge_policy(std::get<ToolPolicy>(call.permission), call.target);
}

// The argument the user rewrites with Edit.
std::string_view edited_key(std::string_view tool_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kKeys{{
      {"shell", "command"},
      {"list_dir", "path"},
      {"file_read", "path"},
      {"file_write", "path"},
      {"file_append", "path"},
      {"file_edit", "path"},
      {"http_get", "url"},
      {"http_request", "url"},
      {"web_fetch", "url"},
      {"web_search", "query"},
      {"git_operations", "operation"},
  }};
  for (const auto& [tool, key] : kKeys) {
    if (tool == tool_name) return key;
  }
  return "command";
}

// The user said no (or left the question with Escape).
ApprovalOutcome user_denied(AgentConfig& config, const Call& call) {
  if (call.records_answer()) config.ask_once_decisions[std::string(call.tool_name)] = false;
  status_line(config, fmt::format("{}: {}  \u2717 (user denied)", call.shown_name(), call.shown_target()));
  return Refused{"Denied by user."};
}

Result<ApprovalOutcome> edit_call(AgentConfig& config, const Call& call) {
  // Only an object (or nothing at all) has a place for the edited argument. Other shapes are
  // refused at once, rather than run unedited or after the user has typed in vain.
  if (!call.arguments.is_object() && !call.arguments.is_null()) {
    return deny(config, call, "the arguments are not a JSON object, so they cannot be edited");
  }
  config.report().question_asked("Edit command");
  auto entered = terminal::input_text("Edit command", call.target);
  if (!entered) return std::unexpected(std::move(entered.error()));
  // Leaving the edit with Escape is what leaving the question with Escape is: No.
  config.report().question_answered(*entered ? std::string_view(**entered) : std::string_view("No"));
  if (!*entered) return user_denied(config, call);
  json edited = call.arguments.is_null() ? json::object() : call.arguments;
  edited[std::string(edited_key(call.tool_name))] = **entered;
  status_line(config,
              fmt::format("{}: {}  \u2713 (edited)", call.shown_name(), terminal::printable(**entered, false)));
  return Approved{std::move(edited)};
}

// The answers to the approval question, by their place in the list.
struct Choice {
  enum : std::size_t { Yes, No, Edit, Always };
};

Result<ApprovalOutcome> ask_user(AgentConfig& config, const Call& call) {
  if (!terminal::is_interactive()) {
    status_line(config, fmt::format("{}: {}  \u2717 (non-interactive, use --yes to auto-approve)", call.shown_name(),
                                    call.shown_target()));
    return Refused{std::string(kNonInteractive)};
  }
  // The question belongs with the list that answers it: on the terminal even when standard
  // error goes to a log.
  std::fflush(stdout);
  terminal::write_to_prompt_terminal(
      "\n[zorv] AI wants to execute:\n\n" +
      question_lines(call.tool_name, call.question.text.value_or(std::string(call.target)), call.question.reason_to_ask));
  // In the order of `Choice`.
  static const std::array<std::string, 4> kChoices{"Yes", "No", "Edit", "Always (approve all for this session)"};
  config.report().question_asked(fmt::format("Allow {}: {}?", call.tool_name, call.target));
  auto chosen = terminal::select_item("Allow?", kChoices, Choice::Yes);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  config.report().question_answered(*chosen ? std::string_view(kChoices[**chosen]) : std::string_view("No"));

  // Leaving the list without a choice counts as No.
  switch (chosen->value_or(Choice::No)) {
    case Choice::Yes:
      if (call.records_answer()) config.ask_once_decisions[std::string(call.tool_name)] = true;
      return approve(config, call, call.arguments);
    case Choice::Edit: return edit_call(config, call);
    case Choice::Always:
      config.auto_approve = true;
      status_line(config, "Auto-approving all remaining tool calls this session.");
      return approve(config, call, call.arguments);
    default: return user_denied(config, call);
  }
}

}  // namespace

Result<ApprovalOutcome> approve_call(AgentConfig& config, std::string_view tool_name, const json& arguments,
                                     const PermissionSetting& permission, std::string_view target,
                                     const CallQuestion& question) {
  if (tool_name == "ask" && !(config.plan_mode && !config.auto_approve && !config.silent)) {
    return Refused{std::string(kAskOutsidePlan)};
  }
  const Call call{tool_name, arguments, permission, target, question};
  Verdict verdict = judge(config, call);
  // A call with a reason of its own to be asked is asked where the settings would let it run
  // unseen; approving everything still approves it.
  if (question.reason_to_ask && !config.auto_approve && std::holds_alternative<Approve>(verdict)) verdict = Ask{};
  return std::visit(
      Overloaded{
          [&](const Approve&) -> Result<ApprovalOutcome> { return approve(config, call, arguments); },
          [&](const Deny& denied) -> Result<ApprovalOutcome> { return deny(config, call, denied.reason); },
          [&](const Ask&) { return ask_user(config, call); },
      },
      verdict);
}

}  // namespace zorv::agent
