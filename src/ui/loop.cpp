/*
 * Implements the standalone loop: a mutex-guarded queue of tasks and a map of repeating timers,
 * both fed from any thread and worked by run() on one thread until quit(). run() sleeps until a
 * task arrives, quit is asked or the earliest timer is due. Then run_pending() drains the queue
 * and fires the due timers outside the lock, so tasks and ticks may themselves post, add or cancel
 * timers.
 */
#include "ui/loop.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace tarnwick::ui {

using Clock = std::chrono::steady_clock;

struct EventLoop::State {
  std::mutex mutex;
  std::condition_variable woken;
  std::deque<std::function<void()>> tasks;
  struct Timer {
    std::chrono::milliseconds interval;
    Clock::time_point due;
    // Shared so that a tick can still be called after the lock is released, even if its timer is
    // erased from the map meanwhile, for example by the tick itself.
    std::shared_ptr<std::function<void()>> tick;
  };
  std::map<TimerId, Timer> timers;
  TimerId next_timer = 1;
  bool quitting = false;
};

EventLoop::EventLoop() : state_(std::make_unique<State>()) {}
EventLoop::~EventLoop() = default;

void EventLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->woken.notify_one();
}

TimerId EventLoop::every(std::chrono::milliseconds interval, std::function<void()> tick) {
  std::lock_guard lock(state_->mutex);
  const TimerId id = state_->next_timer++;
  state_->timers[id] = State::Timer{interval, Clock::now() + interval,
                                    std::make_shared<std::function<void()>>(std::move(tick))};
  state_->woken.notify_one();
  return id;
}

void EventLoop::cancel(TimerId timer) {
  std::lock_guard lock(state_->mutex);
  state_->timers.erase(timer);
}

void EventLoop::quit() {
  {
    std::lock_guard lock(state_->mutex);
    state_->quitting = true;
  }
  state_->woken.notify_all();
}

void EventLoop::run_pending() {
  std::deque<std::function<void()>> tasks;
  std::vector<std::pair<TimerId, std::shared_ptr<std::function<void()>>>> due;
  {
    std::lock_guard lock(state_->mutex);
    // Swapping takes the whole queue at once; tasks posted while these run wait for the next
    // round.
    tasks.swap(state_->tasks);
    const auto now = Clock::now();
    for (auto& [id, timer] : state_->timers) {
      if (timer.due <= now) {
        due.emplace_back(id, timer.tick);
        // The next due time counts from now, not from the missed one, so a late loop fires a timer
        // once rather than catching up.
        timer.due = now + timer.interval;
      }
    }
  }
  for (auto& task : tasks) task();
  for (auto& [id, tick] : due) {
    bool still_there;
    {
      std::lock_guard lock(state_->mutex);
      still_there = state_->timers.count(id) > 0;  // an earlier tick may have cancelled it
    }
    if (still_there) (*tick)();
  }
}

void EventLoop::run() {
  while (true) {
    {
      std::unique_lock lock(state_->mutex);
      auto ready = [&] { return state_->quitting || !state_->tasks.empty(); };
      if (state_->timers.empty()) {
        state_->woken.wait(lock, ready);
      } else {
        auto next_due = state_->timers.begin()->second.due;
        for (const auto& [id, timer] : state_->timers) next_due = std::min(next_due, timer.due);
        // wait_until also returns at the deadline with no task queued; run_pending then fires the
        // timers that are due.
        state_->woken.wait_until(lock, next_due, ready);
      }
      // Quitting is checked before any work is done, so tasks still queued when quit is asked do
      // not run.
      if (state_->quitting) return;
    }
    run_pending();
  }
}

}  // namespace tarnwick::ui
