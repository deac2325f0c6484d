#pragma once

// Helpers for the tests of the tools that go on the network.

#include <string>

#include "support/http_server.h"
#include "util/error.h"

namespace zorv::test {

// The first header `name` of `request` (any letter case), or the empty text.
inline std::string header_of(const RecordedRequest& request, const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

// A tool's result text, or "error: " and its error message, for comparing outcomes in one go.
inline std::string outcome(const Result<std::string>& result) {
  return result ? *result : "error: " + result.error().message;
}

}  // namespace zorv::test
