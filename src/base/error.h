#pragma once

// Errors as values: an `Error` is a chain of messages, outermost first, so that each layer can say
// what it was doing ("Reading the project") in front of what went wrong below it.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

enum class ErrorKind {
  Other,
  // The user asked the work to stop; callers show no failure for it.
  Cancelled,
  // A command line that can't be carried out as written.
  Usage,
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);

  // Adds an outer message, in front of the existing ones.
  Error& context(std::string message) &;
  Error&& context(std::string message) &&;

  // The whole chain joined with ": ", outermost first.
  std::string text() const;

  const std::vector<std::string>& messages() const { return messages_; }
  ErrorKind kind() const { return kind_; }
  bool cancelled() const { return kind_ == ErrorKind::Cancelled; }

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> messages_;  // outermost first
  ErrorKind kind_;
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail("no room");` in a function returning any `Result`.
inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Passes a result through, adding `message` in front of its error when it failed.
template <class T>
Result<T> with_context(Result<T> result, std::string message) {
  if (!result) result.error().context(std::move(message));
  return result;
}

}  // namespace tarnwick
