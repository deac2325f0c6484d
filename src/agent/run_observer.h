#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorv::agent {

// What a reply asks for next.
enum class ReplyKind { Text, ToolCalls };

// Whether a tool call was let run.
enum class CallDecision {
  Approved,  // by the settings, --yes or the user
  Refused,   // by the settings or the user
  NotRun,    // never reached approval: an unknown tool, or a program that is not installed
};

// How one tool call ended.
struct ToolCallReport {
  std::string_view name;
  std::string_view target;
  CallDecision decision = CallDecision::NotRun;
  bool succeeded = false;
  // The text the model gets back (the tool's output, or why the call failed).
  std::string_view result;
};

// Told what a run does as it happens, so that a caller can report it; every method does nothing
// unless overridden. The loop never formats output itself.
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // Request `number` (counting from 1 over the whole run) is about to go to the model.
  virtual void request_sent(std::uint64_t /*number*/) {}
  // The reply to request `number` arrived; `tool_calls` counts the calls it asks for.
  virtual void reply_received(std::uint64_t /*number*/, ReplyKind /*kind*/, std::size_t /*tool_calls*/) {}
  // A tool call was decided and, when approved, run.
  virtual void tool_call_finished(const ToolCallReport& /*report*/) {}
  // The user is asked `question` on the terminal.
  virtual void question_asked(std::string_view /*question*/) {}
  // The user answered the question asked last.
  virtual void question_answered(std::string_view /*answer*/) {}
};

// An observer that ignores everything.
RunObserver& ignoring_observer();

}  // namespace zorv::agent
