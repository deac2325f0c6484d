/*
 * Runs the spinner on its own thread. start_indicator fills a heap State, registers the line width
 * with the interrupt module, and starts a thread that redraws the message with the next frame each
 * period until running turns false. stop clears running under the mutex, wakes and joins the
 * thread, then erases the line only if a width was registered. The State sits behind a unique_ptr,
 * so the thread's reference to it stays valid when the indicator is moved. A moved-from indicator
 * has no State, and its calls do nothing.
 */
#include "providers/processing_indicator.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "terminal/terminal.h"
#include "util/interrupt.h"

namespace zorv::providers {

namespace {

constexpr char kFrames[] = {'|', '/', '-', '\\'};
// Four frames at one per period make a full turn every 400 ms.
constexpr auto kPeriod = std::chrono::milliseconds(100);

}  // namespace

struct ProcessingIndicator::State {
  std::atomic<bool> running{false};
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  // Columns of the drawn line: the message, a space and a frame. 0 means there is nothing to
  // erase.
  int width = 0;
};

ProcessingIndicator::ProcessingIndicator() : state_(std::make_unique<State>()) {}

ProcessingIndicator::~ProcessingIndicator() { stop(); }

ProcessingIndicator::ProcessingIndicator(ProcessingIndicator&&) noexcept = default;
ProcessingIndicator& ProcessingIndicator::operator=(ProcessingIndicator&& other) noexcept {
  if (this != &other) {
    // Stopping first ends this indicator's own thread and erases its line before its State is
    // replaced and freed.
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

int ProcessingIndicator::width() const { return state_ ? state_->width : 0; }

void ProcessingIndicator::stop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // Storing under the mutex keeps the change from landing between the thread's predicate check
    // and its wait, so the notify is not lost.
    state_->running = false;
  }
  state_->wake.notify_all();
  // Joining before erasing keeps a last frame from being drawn after the line is blanked.
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->width != 0) {
    interrupt::erase_transient_line();
    state_->width = 0;
  }
}

ProcessingIndicator start_indicator(std::string_view message) {
  ProcessingIndicator indicator;
  // The inert indicator has a State but no thread and width 0, so stopping it shows nothing.
  if (!terminal::stderr_is_terminal() || terminal::ci_is_set()) return indicator;
  // What the program printed before must reach the terminal before the spinner line does.
  std::fflush(stdout);
  std::fflush(stderr);
  auto& state = *indicator.state_;
  state.running = true;
  // "[zorv] processing" (17 bytes) gives 19: the message, the space and one frame character. The
  // leading carriage return takes no column.
  state.width = static_cast<int>(message.size()) + 2;
  interrupt::set_transient_line(state.width);
  try {
    // The interrupt handlers must run on another thread: they wait for a frame being drawn.
    const interrupt::SignalShield shield;
    // The message is copied into the lambda, since the caller's string_view need not outlive the
    // thread.
    state.thread = std::thread([&state, text = std::string(message)] {
      std::size_t frame = 0;
      // The thread holds the mutex except while waiting, so stop's store of running waits for any
      // draw in progress.
      std::unique_lock lock(state.mutex);
      while (state.running) {
        interrupt::draw_transient_line("\r" + text + " " + kFrames[frame]);
        frame = (frame + 1) % std::size(kFrames);
        // Wakes early when stop clears running and notifies, so stop does not wait out a full
        // period.
        state.wake.wait_for(lock, kPeriod, [&state] { return !state.running; });
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the request runs without the indicator rather than not at all.
    state.running = false;
    state.width = 0;
    // Undoes the registration, so the interrupt module has no transient line to erase.
    interrupt::set_transient_line(0);
  }
  return indicator;
}

void stop_indicator(ProcessingIndicator& indicator) { indicator.stop(); }

}  // namespace zorv::providers
