#pragma once

// The interface thread's loop, as the framework sees it: tasks posted from any thread run on it in
// order, and timers call back on it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tarnwick::ui {

using TimerId = std::uint64_t;

class Loop {
 public:
  virtual ~Loop() = default;
  // Runs `task` on the interface thread, after the tasks posted before it. Safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Calls `tick` on the interface thread every `interval` until cancelled.
  virtual TimerId every(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
  virtual void cancel(TimerId timer) = 0;
};

// A loop of our own, for browser mode and tests: `run` works tasks and timers until `quit`.
class EventLoop final : public Loop {
 public:
  EventLoop();
  ~EventLoop() override;
  void post(std::function<void()> task) override;
  TimerId every(std::chrono::milliseconds interval, std::function<void()> tick) override;
  void cancel(TimerId timer) override;

  void run();
  // Runs what is due now and returns; for tests.
  void run_pending();
  void quit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::ui
