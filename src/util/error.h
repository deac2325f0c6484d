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

// A value of type T or the Error that kept it from being made. Dropping one unread is a
// compiler warning: a failure nobody looks at is a failure lost.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};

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

// The text of the operating system error `errnum`: its description followed by "(os error N)".
std::string os_error_text(int errnum);

}  // namespace zorv
