#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/run_observer.h"
#include "cli/command_line.h"
#include "providers/retry_policy.h"
#include "util/error.h"

namespace zorv::cli {

// How a run reports on standard output.
enum class OutputFormat {
  Text,        // the answer as text
  Json,        // one JSON object when the command ends
  StreamJson,  // one JSON object per line as things happen, the same final object last
};

// The format named `name` ("text", "json", "stream-json"), or nothing.
std::optional<OutputFormat> parse_output_format(std::string_view name);

// Records what one invocation's run did and, in the JSON formats, writes it to what was standard
// output. Text runs are not touched by it.
class RunReport final : public agent::RunObserver {
 public:
  // Starts reporting in `format`. For the JSON formats, standard output is kept for the report
  // alone and whatever would have gone there goes to standard error instead; `detail` puts each
  // tool call's whole result in its event.
  Status begin(OutputFormat format, bool detail);
  // Whether a JSON format is being written.
  bool active() const { return format_ != OutputFormat::Text; }

  // A text that must never appear in the report (an API key).
  void add_secret(std::string_view secret);
  // The run talks to `model` of `provider`.
  void run_started(std::string_view provider, std::string_view model, bool tools);
  // The model's final reply of a cycle; the last one is the run's.
  void final_reply(std::string_view reply);
  // A provider request is about to be sent again.
  void request_retried(const providers::RetryNotice& notice);

  void request_sent(std::uint64_t number) override;
  void reply_received(std::uint64_t number, agent::ReplyKind kind, std::size_t tool_calls) override;
  void tool_call_finished(const agent::ToolCallReport& report) override;
  void question_asked(std::string_view question) override;
  void question_answered(std::string_view answer) override;

  // Writes the final object for a command that ends with `status` and `error` (none on success).
  Status finish(int status, const Error* error);
  // Writes the final object for a command that signal `signo` (SIGINT or SIGTERM) ends, from the
  // signal handler: only bytes rendered beforehand and the usage counters. Async-signal-safe.
  void write_interrupted(int signo) const noexcept;

 private:
  struct ToolCall {
    std::string name;
    std::string target;
    agent::CallDecision decision;
    bool succeeded;
  };

  // The final object of the run so far, without its usage and version.
  nlohmann::json result_object(int status, const Error* error) const;
  // Renders the final objects an interrupt would write now, for `write_interrupted`.
  void prepare_interrupted();
  // Writes an event line of the stream (nothing in the other formats).
  void stream(nlohmann::json event);
  // Writes `object` as one line, its secrets hidden.
  void write_line(nlohmann::json object);

  OutputFormat format_ = OutputFormat::Text;
  bool detail_ = false;
  int fd_ = -1;
  Status written_;
  std::vector<std::string> secrets_;
  std::optional<std::string> provider_;
  std::optional<std::string> model_;
  std::optional<std::string> reply_;
  std::uint64_t iterations_ = 0;
  std::vector<ToolCall> tool_calls_;
  // Two generations of the interrupted endings (for SIGINT, for SIGTERM), each the final object
  // up to its usage: one is rendered while the handler may read the other.
  std::array<std::array<std::string, 2>, 2> interrupted_;
  std::atomic<int> interrupted_ready_{-1};
};

// The output format `cli` asks for (text when none); fails on a name that is not a format.
Result<OutputFormat> requested_output_format(const Cli& cli);

// Whether `cli` runs a task or a task file, the commands a JSON format reports on.
bool runs_a_task(const Cli& cli);

// The report of this process.
RunReport& run_report();

}  // namespace zorv::cli
