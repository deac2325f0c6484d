/*
 * Turns a model's reply text into an outcome. Think blocks are cut out first. The rest is read as
 * a JSON object, either the whole text or the slice between its first "{" and last "}", and the
 * object's "state" member picks one of three states. When no object yields a state, a "status:" or
 * "state:" line near the top is read instead; those lines also accept the success variants and
 * longer spellings. strip_state_lines removes the same lines, and contract_addendum writes the
 * contract text the model is asked to follow.
 */
#include "agent/reply_contract.h"

#include <array>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "util/json_depth.h"
#include "util/text.h"

namespace zorv::agent {

namespace {

using nlohmann::json;

// State lines are looked for only near the top of a reply, so that a quoted "status:" deep in
// an answer does not decide its outcome.
constexpr std::size_t kStateLineWindow = 12;

RE2::Options think_block_options() {
  // Latin-1 so that any byte sequence matches predictably; the tags themselves are ASCII.
  RE2::Options options(RE2::Quiet);
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

const RE2& think_block_pattern() {
  // Built once, on first use. "i" makes the tags match in any case, and "s" lets "." cross
  // newlines. The lazy group ends each match at the nearest closing tag, so two blocks in one
  // reply stay separate instead of merging into one.
  static const RE2 pattern(R"re((?is)<think>(.*?)</think>)re", think_block_options());
  return pattern;
}

std::optional<json> parse_object(std::string_view text) {
  // The members are written back as text, which recurses once per level.
  if (json_depth::exceeds(text)) return std::nullopt;
  // With exceptions off, malformed input yields a discarded value instead of throwing.
  json whole = json::parse(text.begin(), text.end(), nullptr, false);
  if (!whole.is_discarded() && whole.is_object()) return whole;
  // The fallback covers prose or a markdown fence around the object, and also a top-level array.
  // For example, in `ok {"state":"success"} bye` the "{" is at 3 and the "}" at 21, so the slice
  // is substr(3, 19).
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  // close <= open rejects text such as "} {", where the last "}" comes before the first "{".
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  const std::string_view slice = text.substr(open, close - open + 1);
  json object = json::parse(slice.begin(), slice.end(), nullptr, false);
  if (!object.is_discarded() && object.is_object()) return object;
  return std::nullopt;
}

// The state of a contract object: only the three spellings the JSON form knows.
std::optional<ReplyState> object_state(const json& object) {
  const auto it = object.find("state");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  // Trimmed and lowercased, so " Success " counts. This form never yields SuccessWithWarnings or
  // SuccessButCanGoDeeper.
  const std::string value = text::to_lower_ascii(text::trim(it->get_ref<const std::string&>()));
  if (value == "success") return ReplyState::Success;
  if (value == "fail") return ReplyState::Fail;
  if (value == "proceeding") return ReplyState::Proceeding;
  return std::nullopt;
}

// A missing or null member gives "". A string is taken as is. Any other value (number, array,
// object) is written as compact JSON, with invalid UTF-8 replaced instead of throwing.
std::string text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

ExtractedThinking extract_thinking(std::string_view reply) {
  const RE2& pattern = think_block_pattern();
  ExtractedThinking result;
  std::size_t pos = 0;
  std::array<re2::StringPiece, 2> groups;
  const re2::StringPiece input(reply.data(), reply.size());
  // Each Match searches from pos to the end of the reply. The text between matches goes to rest,
  // so tags never reach rest. An unclosed "<think>" does not match and stays in rest.
  while (pos <= reply.size() &&
         pattern.Match(input, pos, reply.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
    // The groups point into reply's own buffer, so pointer differences give byte offsets.
    const auto match_start = static_cast<std::size_t>(groups[0].data() - reply.data());
    result.rest.append(reply.substr(pos, match_start - pos));
    const std::string_view inner = text::trim(std::string_view(groups[1].data(), groups[1].size()));
    if (!inner.empty()) result.blocks.emplace_back(inner);
    // Tags are never empty, so pos always advances and the loop ends. For example, "a<think> x
    // </think>b" gives blocks ["x"] and rest "ab".
    pos = match_start + groups[0].size();
  }
  if (pos < reply.size()) result.rest.append(reply.substr(pos));
  return result;
}

std::optional<AgentReply> parse_agent_reply(std::string_view reply) {
  // Removing blocks first keeps a "{" inside the reasoning from becoming the start of the fallback
  // slice.
  const ExtractedThinking extracted = extract_thinking(reply);
  const std::string_view text = text::trim(extracted.rest);
  if (text.empty()) return std::nullopt;
  const std::optional<json> object = parse_object(text);
  if (!object) return std::nullopt;
  const std::optional<ReplyState> state = object_state(*object);
  if (!state) return std::nullopt;

  AgentReply parsed;
  parsed.state = *state;
  parsed.output = text_member(*object, "output");
  parsed.description = text_member(*object, "description");
  if (const auto it = object->find("arguments"); it != object->end()) {
    parsed.arguments = std::make_shared<const json>(*it);
  }
  if (const auto it = object->find("thinking"); it != object->end() && it->is_string()) {
    parsed.thinking = it->get<std::string>();
  }
  return parsed;
}

std::optional<ReplyState> parse_state_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Only the first colon splits the line, so the value may contain further colons.
  const std::string key = text::to_lower_ascii(text::trim(line.substr(0, colon)));
  if (key != "status" && key != "state") return std::nullopt;
  std::string value = text::to_lower_ascii(text::trim(line.substr(colon + 1)));
  for (char& c : value) {
    // With this mapping, "Status: Failed but need further steps" gives the value
    // "failed_but_need_further_steps", which reads as Proceeding.
    if (c == ' ' || c == '-') c = '_';
  }
  if (value == "success") return ReplyState::Success;
  if (value == "fail" || value == "failed_and_end_the_loop") return ReplyState::Fail;
  if (value == "proceeding" || value == "failed_but_need_further_steps") return ReplyState::Proceeding;
  if (value == "success_with_warnings") return ReplyState::SuccessWithWarnings;
  if (value == "success_but_can_go_deeper") return ReplyState::SuccessButCanGoDeeper;
  return std::nullopt;
}

std::optional<ReplyState> find_state_line(std::string_view text) {
  const std::vector<std::string_view> lines = text::split_lines(text);
  // Blank lines count toward the 12-line window even though they are skipped.
  for (std::size_t i = 0; i < lines.size() && i < kStateLineWindow; ++i) {
    const std::string_view line = text::trim(lines[i]);
    if (line.empty()) continue;
    if (const std::optional<ReplyState> state = parse_state_line(line)) return state;
  }
  return std::nullopt;
}

// Unlike parse_agent_reply, think blocks are not removed here. An object whose state is invalid
// falls through to the line scan on the untrimmed reply.
std::optional<ReplyState> find_reply_state(std::string_view reply) {
  if (const std::string_view trimmed = text::trim(reply); !trimmed.empty()) {
    if (const std::optional<json> object = parse_object(trimmed)) {
      if (const std::optional<ReplyState> state = object_state(*object)) return state;
    }
  }
  return find_state_line(reply);
}

std::vector<std::string> strip_state_lines(std::string_view reply) {
  std::vector<std::string> kept;
  const std::vector<std::string_view> lines = text::split_lines(reply);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Every state line in the window is dropped, not just the first one find_state_line would use.
    // Blank lines have no colon and are kept. Kept lines are not trimmed.
    if (i < kStateLineWindow && parse_state_line(text::trim(lines[i]))) continue;
    kept.emplace_back(lines[i]);
  }
  return kept;
}

std::string contract_addendum(std::string_view task, bool allow_proceeding) {
  // Without proceeding, the arguments line is empty and the rule forbids the proceeding state
  // outright.
  const std::string_view states = allow_proceeding ? R"("success" | "fail" | "proceeding")" : R"("success" | "fail")";
  const std::string_view arguments_line =
      allow_proceeding ? "\n  \"arguments\": {\"prompt\":\"...\", \"options\":[\"...\",\"...\"]} | \"prompt text\" | null,"
                       : "";
  const std::string_view rule =
      allow_proceeding ? "If additional input/options are needed, return `state: \"proceeding\"` with `arguments` guidance."
                       : "Do not return `state: \"proceeding\"`; choose `success` or `fail`.";
  std::string text(task);
  text += "\n\n[Output contract]\nReturn ONLY valid JSON (no markdown, no extra text):\n{\n  \"state\": ";
  text += states;
  text += ",\n  \"output\": \"<cli output string or empty>\",\n"
          "  \"description\": \"<human-readable explanation or error reason>\",";
  text += arguments_line;
  text += "\n  \"thinking\": \"<optional, mainly when think mode is enabled>\"\n}\n";
  text += rule;
  text += "\nDo not include additional keys unless necessary.";
  return text;
}

}  // namespace zorv::agent
