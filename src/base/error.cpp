/*
 * Keeps an error as a chain of messages: each context call puts its message in front, and text
 * joins them all, outermost first.
 */
#include "base/error.h"

namespace tarnwick {

Error::Error(std::string message, ErrorKind kind) : messages_{std::move(message)}, kind_(kind) {}

Error& Error::context(std::string message) & {
  messages_.insert(messages_.begin(), std::move(message));
  return *this;
}

Error&& Error::context(std::string message) && {
  messages_.insert(messages_.begin(), std::move(message));
  return std::move(*this);
}

std::string Error::text() const {
  std::string joined;
  for (const auto& message : messages_) {
    // The separator goes only between messages, so ["Reading", "no room"] gives "Reading: no
    // room".
    if (!joined.empty()) joined += ": ";
    joined += message;
  }
  return joined;
}

}  // namespace tarnwick
