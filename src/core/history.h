#pragma once

// Undo and redo over whole snapshots of a value (the editor keeps History<Project>).

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

template <class T>
class History {
 public:
  static constexpr std::size_t kLimit = 200;  // undo steps kept; the oldest go first

  // Stores the state from before an edit. A new edit makes the undone states unreachable.
  void record(T before) {
    if (past_.size() >= kLimit) past_.erase(past_.begin());
    past_.push_back(std::move(before));
    future_.clear();
  }

  // The state to show instead of `current`, or nothing when there is nothing to undo.
  std::optional<T> undo(T current) { return exchange(past_, future_, std::move(current)); }

  // The state to show instead of `current`, or nothing when there is nothing to redo.
  // A redone step can be undone again even beyond the limit: it came from the undo list.
  std::optional<T> redo(T current) { return exchange(future_, past_, std::move(current)); }

  std::size_t undo_steps() const { return past_.size(); }
  std::size_t redo_steps() const { return future_.size(); }

 private:
  static std::optional<T> exchange(std::vector<T>& from, std::vector<T>& to, T current) {
    if (from.empty()) return std::nullopt;
    std::optional<T> restored(std::move(from.back()));
    from.pop_back();
    to.push_back(std::move(current));
    return restored;
  }

  std::vector<T> past_;    // oldest first
  std::vector<T> future_;  // the next redo last
};

}  // namespace tarnwick
