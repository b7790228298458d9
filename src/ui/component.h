#pragma once

// Components: classes whose `render` returns an element tree from their state.
//
// An instance lives while its type and key stay at the same place in the tree; when it leaves the
// tree or its key changes it is destroyed, and its destructor is its clean-up. State cells belong
// to a component; writing one schedules one re-render of the whole page on the interface thread
// (several writes in one turn coalesce).

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ui/element.h"
#include "ui/loop.h"

namespace tarnwick::ui {

class Host;

// Why a worker gave no result.
struct WorkerFailure {
  bool started = false;  // false: no thread could be started, and `reason` is the system's
  std::string reason;
};

class Component {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component();

  virtual Element render() = 0;
  // Runs once, before the first render.
  virtual void setup() {}
  // Runs after every render that rendered this component.
  virtual void after_render() {}

  Host& host() const { return *host_; }

 protected:
  void invalidate();
  // Calls `tick` every `interval` on the interface thread, for as long as this component lives.
  void every(std::chrono::milliseconds interval, std::function<void()> tick);
  // Calls `task` once, after `delay`, on the interface thread, if this component still lives.
  void after(std::chrono::milliseconds delay, std::function<void()> task);
  // Runs `work` on a thread of its own; `done` gets its result on the interface thread, only if
  // this component still lives by then. When there is no result (no thread could be started, or
  // the work ended by an exception), `done` gets why.
  template <class T>
  void spawn(std::function<T()> work, std::function<void(std::expected<T, WorkerFailure>)> done);

 private:
  friend class Host;
  Host* host_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<TimerId> timers_;
};

// A child component of type C at this place in the tree; `configure` hands it this render's inputs.
template <class C>
Element component(std::string key, std::function<void(C&)> configure = {}) {
  ComponentSlot slot;
  slot.type = typeid(C);
  slot.key = std::move(key);
  slot.make = [] { return std::unique_ptr<Component>(std::make_unique<C>()); };
  if (configure) slot.configure = [configure = std::move(configure)](Component& c) { configure(static_cast<C&>(c)); };
  return Element::component(std::move(slot));
}

// The same, skipped while `memo` (a summary of everything it shows) stays the same: for long
// lists whose items rarely change.
template <class C>
Element memo_component(std::string key, std::string memo, std::function<void(C&)> configure) {
  Element element = component<C>(std::move(key), std::move(configure));
  element.slot().memo = std::move(memo);
  return element;
}

// A reactive value owned by a component.
template <class T>
class State {
 public:
  State(Component& owner, T initial) : owner_(owner), value_(std::move(initial)) {}

  const T& get() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

  void set(T value);
  // Changes the value in place, then schedules a render.
  template <class Change>
  void update(Change change) {
    change(value_);
    schedule();
  }

 private:
  void schedule();
  Component& owner_;
  T value_;
};

// A costly value derived from inputs, computed again only when the inputs change.
template <class T, class Inputs>
class Memo {
 public:
  explicit Memo(Component& owner) : owner_(owner) {}

  template <class Compute>
  const T& get(const Inputs& inputs, Compute compute);
  // Whether the value was computed afresh during the latest render.
  bool changed() const;
  // The value last computed; only after a `get`.
  const T& value() const { return *value_; }

 private:
  Component& owner_;
  std::optional<Inputs> inputs_;
  std::optional<T> value_;
  std::uint64_t computed_in_render_ = 0;
};

}  // namespace tarnwick::ui

#include "ui/host.h"

namespace tarnwick::ui {

template <class T>
void State<T>::set(T value) {
  value_ = std::move(value);
  schedule();
}

template <class T>
void State<T>::schedule() {
  owner_.host().schedule_render();
}

template <class T, class Inputs>
template <class Compute>
const T& Memo<T, Inputs>::get(const Inputs& inputs, Compute compute) {
  if (!value_ || !inputs_ || !(*inputs_ == inputs)) {
    value_ = compute(inputs);
    inputs_ = inputs;
    computed_in_render_ = owner_.host().render_count();
  }
  return *value_;
}

template <class T, class Inputs>
bool Memo<T, Inputs>::changed() const {
  return value_ && computed_in_render_ == owner_.host().render_count();
}

template <class T>
void Component::spawn(std::function<T()> work, std::function<void(std::expected<T, WorkerFailure>)> done) {
  using Outcome = std::expected<T, WorkerFailure>;
  std::weak_ptr<bool> alive = alive_;
  auto deliver = [inbox = host_->inbox(), alive, done](Outcome outcome) {
    auto shared = std::make_shared<Outcome>(std::move(outcome));
    inbox->post([alive, shared, done] {
      if (alive.lock()) done(std::move(*shared));
    });
  };
  try {
    std::thread([deliver, work = std::move(work)]() mutable {
      std::optional<Outcome> outcome;
      try {
        outcome.emplace(work());
      } catch (const std::exception& error) {
        outcome.emplace(std::unexpected(WorkerFailure{.started = true, .reason = error.what()}));
      } catch (...) {
        outcome.emplace(std::unexpected(WorkerFailure{.started = true, .reason = "unknown exception"}));
      }
      deliver(std::move(*outcome));
    }).detach();
  } catch (const std::system_error& error) {
    deliver(std::unexpected(WorkerFailure{.started = false, .reason = error.code().message()}));
  }
}

}  // namespace tarnwick::ui
