#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace zorv {

// A failure: one message line and, outermost first, the lower failures that caused it.
struct Error {
  std::string message;
  std::vector<std::string> causes;
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing on success.
using Status = Result<void>;

// Builds an unexpected value carrying a new error with the given message.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message), {}});
}

// Builds an unexpected value carrying `message` with `cause` as its single cause.
inline std::unexpected<Error> fail(std::string message, std::string cause) {
  return std::unexpected(Error{std::move(message), {std::move(cause)}});
}

// Wraps `inner` under a new outer message; inner's message becomes the first cause.
inline Error wrap_error(Error inner, std::string message) {
  Error outer{std::move(message), {}};
  outer.causes.reserve(inner.causes.size() + 1);
  outer.causes.push_back(std::move(inner.message));
  for (auto& cause : inner.causes) outer.causes.push_back(std::move(cause));
  return outer;
}

// Adds context to the error of a failed result; a success passes through unchanged.
template <class T>
Result<T> with_context(Result<T> result, std::string message) {
  if (result) return result;
  return std::unexpected(wrap_error(std::move(result.error()), std::move(message)));
}

// The text of the operating system error `errnum`: its description followed by "(os error N)".
std::string os_error_text(int errnum);

}  // namespace zorv
