/*
 * Collects what one run does and, when a JSON output format is chosen, writes it as JSON to a
 * private copy of standard output. begin must come first: it gathers the provider keys to mask,
 * moves the real standard output to a close-on-exec descriptor and points descriptor 1 at standard
 * error. Each recording method keeps state for the final object and, in stream-json, also writes
 * an event line; many of them then re-render the objects a SIGINT or SIGTERM would write, so
 * write_interrupted needs only raw write calls. finish writes the final object with the usage
 * counters and closes the descriptor, after which an interrupt writes nothing.
 */
#include "cli/run_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/reply_contract.h"
#include "providers/catalog.h"
#include "util/env.h"
#include "util/text.h"
#include "util/usage.h"
#include "util/write_all.h"

namespace zorv::cli {

namespace {

using nlohmann::json;

// The version of the objects' layout; it changes only when a field changes meaning or goes.
constexpr int kVersion = 1;

// Every line starts as an object with the layout version and its type; nlohmann objects keep their
// keys sorted, so the order of insertion does not change the output.
json event_of(std::string_view type) { return json{{"version", kVersion}, {"type", type}}; }

// The trailing return runs only for a value outside the listed enumerators.
std::string_view state_name(agent::ReplyState state) {
  switch (state) {
    case agent::ReplyState::Success: return "success";
    case agent::ReplyState::SuccessWithWarnings: return "success_with_warnings";
    case agent::ReplyState::SuccessButCanGoDeeper: return "success_but_can_go_deeper";
    case agent::ReplyState::Fail: return "fail";
    case agent::ReplyState::Proceeding: return "proceeding";
  }
  return "success";
}

// As with state_name, the trailing return covers only values outside the listed enumerators.
std::string_view decision_name(agent::CallDecision decision) {
  switch (decision) {
    case agent::CallDecision::Approved: return "approved";
    case agent::CallDecision::Refused: return "refused";
    case agent::CallDecision::NotRun: return "not_run";
  }
  return "not_run";
}

// An absent text becomes JSON null, as provider and model are before run_started has been called.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The state, output and description of a final reply, read as the final-reply handling reads it.
json reply_fields(const std::optional<std::string>& reply) {
  json fields{{"state", nullptr}, {"output", nullptr}, {"description", nullptr}};
  if (!reply) return fields;
  if (const auto parsed = agent::parse_agent_reply(*reply)) {
    fields["state"] = state_name(parsed->state);
    fields["output"] = parsed->output;
    fields["description"] = parsed->description;
    return fields;
  }
  // When the reply does not parse as a structured reply, the thinking is dropped and state lines
  // are stripped from the rest; if nothing visible remains, as with a reply holding only thinking,
  // the whole trimmed reply becomes the output.
  const std::string rest = agent::extract_thinking(*reply).rest;
  const std::string shown = text::join(agent::strip_state_lines(text::trim(rest)), "\n");
  fields["output"] = std::string(text::is_blank(shown) ? text::trim(*reply) : text::trim(shown));
  // The state can still come from a state line after the thinking, so state and output may both be
  // set while description stays null.
  if (const auto state = agent::find_state_line(rest)) fields["state"] = state_name(*state);
  return fields;
}

void hide_secrets(json& value, const std::vector<std::string>& secrets) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    for (const auto& secret : secrets) {
      // After each replacement the search resumes just past the three-character mask, so the
      // inserted mask is not searched again for the same secret.
      for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
      }
    }
  } else if (value.is_structured()) {
    // Arrays and objects are walked recursively, and only string values are masked; object keys
    // and numbers are left as they are.
    for (auto& item : value) hide_secrets(item, secrets);
  }
}

}  // namespace

Result<OutputFormat> requested_output_format(const Cli& cli) {
  if (!cli.output_format) return OutputFormat::Text;
  if (auto format = parse_output_format(*cli.output_format)) return *format;
  // The doubled braces print literal braces around the list of format names.
  return fail(fmt::format("--output-format: '{}' not in {{text, json, stream-json}}", *cli.output_format));
}

bool runs_a_task(const Cli& cli) {
  if (cli.command) {
    return std::holds_alternative<cmd::Run>(*cli.command) || std::holds_alternative<cmd::Plan>(*cli.command);
  }
  if (!cli.task) return false;
  // `start` or `config` with no further arguments sets things up rather than running a task: `zorv
  // config` gives false, while `zorv config x` counts as a task.
  const bool setup = (*cli.task == "start" || *cli.task == "config") && cli.args.empty();
  return !setup;
}

std::optional<OutputFormat> parse_output_format(std::string_view name) {
  if (name == "text") return OutputFormat::Text;
  if (name == "json") return OutputFormat::Json;
  if (name == "stream-json") return OutputFormat::StreamJson;
  return std::nullopt;
}

Status RunReport::begin(OutputFormat format, bool detail) {
  format_ = format;
  detail_ = detail;
  // In text format nothing is redirected and no secrets are collected.
  if (!active()) return {};
  // The keys in the environment never appear in the report, whichever provider the run uses.
  for (const auto& provider : providers::catalog()) {
    for (const std::string_view name : provider.env_vars) {
      if (auto value = env::get(std::string(name).c_str())) add_secret(*value);
    }
  }
  // The report gets standard output to itself; the children of tools never see this copy.
  std::fflush(stdout);
  // The copy of standard output goes to descriptor 3 or higher with close-on-exec set; descriptor
  // 1 is then made to refer to standard error, so later printing to stdout lands on stderr.
  fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd_ < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // Falling back to text makes active() false, so later calls write nothing and finish returns
    // success.
    format_ = OutputFormat::Text;
    return fail("Failed to print output", "standard output could not be written");
  }
  // The endings are rendered once the keys are known, so a signal right after begin already has a
  // complete object to write.
  prepare_interrupted();
  return {};
}

void RunReport::add_secret(std::string_view secret) {
  if (secret.empty()) return;
  secrets_.emplace_back(secret);
  // Longer first, so that no part of one is left behind by replacing a shorter one.
  std::ranges::sort(secrets_, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // The pre-rendered interrupt objects are rebuilt so that they mask the new secret too.
  prepare_interrupted();
}

void RunReport::run_started(std::string_view provider, std::string_view model, bool tools) {
  provider_ = std::string(provider);
  model_ = std::string(model);
  json event = event_of("start");
  event["provider"] = provider;
  event["model"] = model;
  event["tools"] = tools;
  stream(std::move(event));
  prepare_interrupted();
}

void RunReport::final_reply(std::string_view reply) {
  reply_ = std::string(reply);
  prepare_interrupted();
}

void RunReport::request_retried(const providers::RetryNotice& notice) {
  json event = event_of("retry");
  // A status of 0 is written as null rather than as a number.
  event["status"] = notice.status == 0 ? json(nullptr) : json(notice.status);
  event["wait_ms"] = notice.wait.count();
  event["attempt"] = notice.attempt;
  event["attempts"] = notice.attempts;
  stream(std::move(event));
}

void RunReport::request_sent(std::uint64_t number) {
  // This count, not `number`, becomes the final object's iterations.
  ++iterations_;
  json event = event_of("request");
  event["number"] = number;
  stream(std::move(event));
  prepare_interrupted();
}

void RunReport::reply_received(std::uint64_t number, agent::ReplyKind kind, std::size_t tool_calls) {
  json event = event_of("reply");
  event["number"] = number;
  event["kind"] = kind == agent::ReplyKind::Text ? "text" : "tool_calls";
  event["tool_calls"] = tool_calls;
  stream(std::move(event));
  prepare_interrupted();
}

void RunReport::tool_call_finished(const agent::ToolCallReport& report) {
  // Only name, target, decision and success are kept for the final object; the result text goes
  // into the event alone, and only with detail.
  tool_calls_.push_back({std::string(report.name), std::string(report.target), report.decision, report.succeeded});
  json event = event_of("tool_call");
  event["name"] = report.name;
  event["target"] = report.target;
  event["decision"] = decision_name(report.decision);
  event["succeeded"] = report.succeeded;
  event["size"] = report.result.size();
  if (detail_) event["result"] = report.result;
  stream(std::move(event));
  prepare_interrupted();
}

void RunReport::question_asked(std::string_view question) {
  json event = event_of("question");
  event["text"] = question;
  stream(std::move(event));
}

void RunReport::question_answered(std::string_view answer) {
  json event = event_of("answer");
  event["text"] = answer;
  stream(std::move(event));
}

json RunReport::result_object(int status, const Error* error) const {
  json result = event_of("result");
  // The version is removed here and added back by finish or write_interrupted, which end the
  // object with usage and version.
  result.erase("version");
  result.update(reply_fields(reply_));
  result["status"] = status;
  result["error"] = error != nullptr ? json(error->message) : json(nullptr);
  result["causes"] = error != nullptr ? json(error->causes) : json::array();
  result["provider"] = optional_text(provider_);
  result["model"] = optional_text(model_);
  result["iterations"] = iterations_;
  json calls = json::array();
  for (const auto& call : tool_calls_) {
    calls.push_back({{"name", call.name},
                     {"target", call.target},
                     {"decision", decision_name(call.decision)},
                     {"succeeded", call.succeeded}});
  }
  result["tool_calls"] = std::move(calls);
  return result;
}

Status RunReport::finish(int status, const Error* error) {
  if (!active()) return {};
  json result = result_object(status, error);
  const usage::UsageTotals totals = usage::usage_snapshot();
  result["usage"] = {{"api_calls", totals.api_calls},
                     {"input_tokens", totals.input_tokens},
                     {"output_tokens", totals.output_tokens}};
  result["version"] = kVersion;
  write_line(std::move(result));
  ::close(fd_);
  fd_ = -1;
  return written_;
}

void RunReport::prepare_interrupted() {
  if (!active()) return;
  // Alternates generations: from -1 (nothing ready) it fills 0, then 1, then 0 again, each time
  // the one the handler is not currently told to read.
  const int next = interrupted_ready_.load() == 0 ? 1 : 0;
  const std::array<std::pair<int, const char*>, 2> endings{{{SIGINT, "Interrupted by SIGINT"},
                                                            {SIGTERM, "Terminated by SIGTERM"}}};
  for (std::size_t i = 0; i < endings.size(); ++i) {
    const Error error{endings[i].second, {}};
    // The status is 128 plus the signal number, for example 130 for SIGINT (2) and 143 for SIGTERM
    // (15).
    json result = result_object(128 + endings[i].first, &error);
    hide_secrets(result, secrets_);
    // Keys come out sorted and "usage" and "version" sort last: the handler writes them after
    // this text, without its closing brace.
    std::string text = result.dump(-1, ' ', false, json::error_handler_t::replace);
    text.pop_back();
    interrupted_[next][i] = std::move(text);
  }
  // Published only after both strings of the generation are complete, so the handler never picks a
  // half-rendered generation.
  interrupted_ready_.store(next);
}

void RunReport::write_interrupted(int signo) const noexcept {
  const int ready = interrupted_ready_.load();
  // Nothing is written before an ending has been rendered or after finish has closed the
  // descriptor, so a signal never adds a second final object.
  if (ready < 0 || fd_ < 0) return;
  const usage::UsageTotals totals = usage::usage_snapshot();
  const auto write_text = [this](std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(fd_, text.data(), text.size());
      // A write interrupted by another signal is retried; any other error or a zero-byte write
      // gives up silently, since the handler has no way to report it.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  };
  const auto write_number = [&](std::uint64_t value) {
    // 24 bytes hold any 64-bit unsigned value, which has at most 20 decimal digits.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    write_text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  };
  // Any signal other than SIGTERM gets the SIGINT ending.
  write_text(interrupted_[ready][signo == SIGTERM ? 1 : 0]);
  write_text(",\"usage\":{\"api_calls\":");
  write_number(totals.api_calls);
  write_text(",\"input_tokens\":");
  write_number(totals.input_tokens);
  write_text(",\"output_tokens\":");
  write_number(totals.output_tokens);
  // Closes the usage object, adds the version and restores the brace removed when the ending was
  // rendered.
  write_text("},\"version\":");
  write_number(kVersion);
  write_text("}\n");
}

void RunReport::stream(json event) {
  // Events go out only in stream-json; in json the single object from finish is the whole output.
  if (format_ == OutputFormat::StreamJson) write_line(std::move(event));
}

void RunReport::write_line(json object) {
  hide_secrets(object, secrets_);
  // Invalid UTF-8 from a model or a tool is replaced rather than allowed to break the line.
  const std::string line = object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // What the program has written to standard error so far comes first for a reader of both.
  std::fflush(stdout);
  // Only the first failed write is recorded, so finish reports the earliest failure while later
  // writes are still attempted.
  if (auto written = write_all(fd_, line); !written && written_) {
    written_ = fail("Failed to print output", "standard output could not be written");
  }
}

RunReport& run_report() {
  // One report per process, built on first use, so the run and the signal handler share the same
  // state.
  static RunReport report;
  return report;
}

}  // namespace zorv::cli
