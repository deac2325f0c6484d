/*
 * Wraps getenv and setenv with std::string values and optional results.
 */
#include "util/env.h"

#include <cstdlib>

namespace zorv::env {

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // The value is copied because a later setenv may invalidate the pointer getenv returned.
  return std::string(value);
}

bool is_set(const char* name) { return std::getenv(name) != nullptr; }

void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace zorv::env
