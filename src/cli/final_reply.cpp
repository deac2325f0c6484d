/*
 * Decides what the user sees of the model's final reply and whether the run ends, fails or asks
 * for more input. `handle_final_reply` extracts the thinking, shows it on request, then tries the
 * reply as a structured contract. A contract reply is judged by its state. Plain text is judged by
 * a state line in it or, when it has none, by stock phrases of failed retrieval. A Proceeding
 * state yields a `FollowUpRequest` only when the user may be asked, and `ask_follow_up` then puts
 * the question on the terminal.
 */
#include "cli/final_reply.h"

#include <array>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/reply_contract.h"
#include "terminal/color.h"
#include "terminal/printable.h"
#include "terminal/prompt.h"
#include "terminal/terminal.h"
#include "util/text.h"

namespace zorv::cli {

namespace {

using agent::ReplyState;
using nlohmann::json;
using terminal::Color;
using terminal::color_code;

constexpr std::string_view kNoThinking = "No thinking chain returned by provider.";
constexpr std::string_view kRequestFailed = "Request failed.";
constexpr std::string_view kDefaultFollowUpPrompt = "Additional input is required to continue.";
constexpr std::string_view kPromptingDisabledNotice = "Additional input is required but prompting is disabled.";
constexpr std::string_view kFailureError = "Assistant response indicates failure. Returning non-zero exit code.";
constexpr std::string_view kPromptingDisabledError =
    "Assistant requires additional input, but follow-up prompting is disabled.";
constexpr std::string_view kCancelledError = "Cancelled follow-up input.";

// These are matched as substrings of the lowercased plain text only when it carries no state line.
// Any hit fails the run, even if the text otherwise reads as an answer.
constexpr std::array<std::string_view, 10> kRetrievalFailurePhrases = {
    "i couldn't retrieve", "i could not retrieve", "i was unable to retrieve", "unable to retrieve",
    "i couldn't access",   "i could not access",   "unable to access",         "failed to retrieve",
    "failed to access",    "unable to complete this request",
};

// A model's text reaches a terminal with its control characters neutralised, so that no escape
// sequence from a model or a web page acts on the user's terminal; a pipe or a file gets it as sent.
void print_line(std::string_view text) { fmt::print(stdout, "{}\n", terminal::printable_on_stdout(text)); }

// Prints the first of `texts` that is not blank, trimmed; true when one was printed.
bool print_first_non_blank(std::initializer_list<std::string_view> texts) {
  for (const std::string_view candidate : texts) {
    if (!text::is_blank(candidate)) {
      print_line(text::trim(candidate));
      return true;
    }
  }
  return false;
}

void show_thinking(std::string_view reply, const agent::ExtractedThinking& extracted) {
  // Thinking blocks found in the text win. The structured reply's thinking field is used only when
  // there are none, and the stock notice is printed when neither has any.
  if (!extracted.blocks.empty()) {
    for (const std::string& block : extracted.blocks) print_thinking(block);
    return;
  }
  const std::optional<agent::AgentReply> parsed = agent::parse_agent_reply(reply);
  if (parsed && parsed->thinking && !text::is_blank(*parsed->thinking)) {
    print_thinking(*parsed->thinking);
  } else {
    print_thinking(kNoThinking);
  }
}

// Fills the question and the choices of a follow-up from the reply's `arguments`: a plain
// prompt string, or an object with a prompt under one of three keys and choices under one of two.
void apply_follow_up_arguments(const json& arguments, FollowUpRequest& request) {
  if (arguments.is_string()) {
    const auto& prompt = arguments.get_ref<const std::string&>();
    if (!text::is_blank(prompt)) request.prompt = prompt;
    return;
  }
  if (!arguments.is_object()) return;
  // Keys are tried in this order and the first non-blank string wins, so "prompt" beats
  // "question". When none matches, the prompt set before stays.
  for (const char* key : {"prompt", "question", "message"}) {
    const auto it = arguments.find(key);
    if (it != arguments.end() && it->is_string() && !text::is_blank(it->get_ref<const std::string&>())) {
      request.prompt = it->get<std::string>();
      break;
    }
  }
  // An array without string elements is passed over. For example, {"options": [1], "choices":
  // ["a"]} gives choices ["a"]; non-string elements are always dropped.
  for (const char* key : {"options", "choices"}) {
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_array()) continue;
    std::vector<std::string> options;
    for (const json& element : *it) {
      if (element.is_string()) options.push_back(element.get<std::string>());
    }
    if (!options.empty()) {
      request.options = std::move(options);
      break;
    }
  }
}

Result<std::optional<FollowUpRequest>> handle_contract_reply(const agent::AgentReply& reply, bool silent) {
  switch (reply.state) {
    case ReplyState::Fail:
      // For a failure the description is preferred over the output; when both are blank, a stock
      // line is printed.
      if (!print_first_non_blank({reply.description, reply.output})) print_line(kRequestFailed);
      return fail(std::string(kFailureError));
    case ReplyState::Proceeding: {
      FollowUpRequest request = build_follow_up_request(reply);
      // The request is returned only when the user can be asked. The description is printed as an
      // accent line, and asking the question is left to `ask_follow_up`.
      if (!silent && terminal::is_interactive()) {
        if (!text::is_blank(reply.description))
          terminal::print_accent_line(terminal::printable_on_stdout(text::trim(reply.description)));
        return request;
      }
      // Otherwise the run fails, after printing the description or a notice so the reader still
      // sees why.
      if (!print_first_non_blank({reply.description})) print_line(kPromptingDisabledNotice);
      return fail(std::string(kPromptingDisabledError));
    }
    default:  // parse_agent_reply gives only Success besides the two above
      // For success the output is preferred over the description; when both are blank, nothing is
      // printed and the run ends as done.
      print_first_non_blank({reply.output, reply.description});
      return std::nullopt;
  }
}

Result<std::optional<FollowUpRequest>> handle_plain_reply(std::string_view reply, std::string_view without_thinking,
                                                          bool silent) {
  // State lines are removed from what is shown. When nothing else is left, the whole trimmed
  // reply, thinking included, is printed instead.
  const std::vector<std::string> kept = agent::strip_state_lines(text::trim(without_thinking));
  const std::string shown = text::join(kept, "\n");
  print_line(text::is_blank(shown) ? text::trim(reply) : text::trim(shown));

  // The state line is sought in the text that remains after the thinking is taken out.
  if (const std::optional<ReplyState> state = agent::find_state_line(without_thinking)) {
    if (*state == ReplyState::Fail) return fail(std::string(kFailureError));
    // The text itself is the question, already printed; only the prompt is left to ask.
    if (*state == ReplyState::Proceeding) {
      if (!silent && terminal::is_interactive()) return FollowUpRequest{std::string(kDefaultFollowUpPrompt), {}, {}};
      return fail(std::string(kPromptingDisabledError));
    }
    // Any other state ends the run as done, and the phrase check below is skipped.
    return std::nullopt;
  }

  const std::string lowered = text::to_lower_ascii(without_thinking);
  for (const std::string_view phrase : kRetrievalFailurePhrases) {
    if (lowered.find(phrase) != std::string::npos) return fail(std::string(kFailureError));
  }
  return std::nullopt;
}

}  // namespace

FollowUpRequest build_follow_up_request(const agent::AgentReply& reply) {
  FollowUpRequest request;
  // A blank description leaves the stock question as the prompt; the reply's arguments can still
  // replace it.
  request.prompt = text::is_blank(reply.description) ? std::string(kDefaultFollowUpPrompt) : reply.description;
  request.description = reply.description;
  if (reply.arguments) apply_follow_up_arguments(*reply.arguments, request);
  return request;
}

void print_thinking(std::string_view text) {
  fmt::print(stdout, "{}[thinking]{} {}\n", color_code(Color::Grey), color_code(Color::Reset),
             terminal::printable_on_stdout(text));
}

Result<std::optional<FollowUpRequest>> handle_final_reply(std::string_view reply, FinalReplyOptions options) {
  const agent::ExtractedThinking extracted = agent::extract_thinking(reply);
  if (options.think) show_thinking(reply, extracted);
  if (const std::optional<agent::AgentReply> parsed = agent::parse_agent_reply(reply)) {
    return handle_contract_reply(*parsed, options.silent);
  }
  return handle_plain_reply(reply, extracted.rest, options.silent);
}

Result<std::string> ask_follow_up(const FollowUpRequest& request, bool silent) {
  // Silent or non-interactive mode fails before any prompt is drawn.
  if (silent || !terminal::is_interactive()) return fail(std::string(kPromptingDisabledError));
  if (!request.options.empty()) {
    auto choice = terminal::select_item(request.prompt, request.options, 0);
    if (!choice) return std::unexpected(std::move(choice.error()));
    // No choice made fails as cancelled; otherwise the returned index selects the text of that
    // option.
    if (!*choice) return fail(std::string(kCancelledError));
    return request.options[**choice];
  }
  auto answer = terminal::input_text(request.prompt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer) return fail(std::string(kCancelledError));
  return std::move(**answer);
}

}  // namespace zorv::cli
