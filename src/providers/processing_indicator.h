#pragma once

#include <memory>
#include <string_view>

namespace zorv::providers {

// The "[zorv] processing" spinner (or another status text) on standard error while a provider request is outstanding.
// It is shown only when standard error is a terminal and CI is not set; stopping it blanks
// its line and returns the cursor to the line start.
class ProcessingIndicator {
 public:
  ProcessingIndicator();
  ~ProcessingIndicator();
  ProcessingIndicator(ProcessingIndicator&&) noexcept;
  ProcessingIndicator& operator=(ProcessingIndicator&&) noexcept;

  // The number of columns the indicator erases when it stops; 0 when it is not shown.
  int width() const;
  // Ends the animation and erases the line; later calls do nothing.
  void stop();

  struct State;

 private:
  friend ProcessingIndicator start_indicator(std::string_view message);

  std::unique_ptr<State> state_;
};

// Starts an indicator showing `message` (or an inert one when it must not be shown).
ProcessingIndicator start_indicator(std::string_view message = "[zorv] processing");

// Stops `indicator` and erases its line.
void stop_indicator(ProcessingIndicator& indicator);

}  // namespace zorv::providers
