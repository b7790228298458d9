/*
 * Keeps the id of every timer a component starts in `timers_`, so that its destructor can cancel
 * them on the host's loop.
 */
#include "ui/component.h"

#include <memory>
#include <vector>

namespace tarnwick::ui {

Component::~Component() {
  if (host_)
    for (TimerId timer : timers_) host_->loop().cancel(timer);
}

void Component::invalidate() { host_->schedule_render(); }

void Component::every(std::chrono::milliseconds interval, std::function<void()> tick) {
  timers_.push_back(host_->loop().every(interval, std::move(tick)));
}

void Component::after(std::chrono::milliseconds delay, std::function<void()> task) {
  // A one-shot timer is a repeating one that cancels itself on its first tick; the id sits in a
  // shared cell because the callback needs it after `every` returns.
  auto timer = std::make_shared<TimerId>(0);
  *timer = host_->loop().every(delay, [this, timer, task = std::move(task)] {
    host_->loop().cancel(*timer);
    std::erase(timers_, *timer);
    task();
  });
  timers_.push_back(*timer);
}

}  // namespace tarnwick::ui
