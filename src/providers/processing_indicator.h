#pragma once

#include <memory>

namespace zorv::providers {

// The "[zorv] processing" spinner on standard error while a provider request is outstanding.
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
  friend ProcessingIndicator start_indicator();

  std::unique_ptr<State> state_;
};

// Starts an indicator (or an inert one when it must not be shown).
ProcessingIndicator start_indicator();

// Stops `indicator` and erases its line.
void stop_indicator(ProcessingIndicator& indicator);

}  // namespace zorv::providers
