#include "ui/component.h"

namespace tarnwick::ui {

Component::~Component() {
  if (host_)
    for (TimerId timer : timers_) host_->loop().cancel(timer);
}

void Component::invalidate() { host_->schedule_render(); }

void Component::every(std::chrono::milliseconds interval, std::function<void()> tick) {
  timers_.push_back(host_->loop().every(interval, std::move(tick)));
}

}  // namespace tarnwick::ui
