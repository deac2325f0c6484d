#pragma once

#include <optional>
#include <string>

namespace zorv::env {

// The value of environment variable `name`, or nothing when it is not set.
std::optional<std::string> get(const char* name);

// True when environment variable `name` is set, whatever its value (the empty value included).
bool is_set(const char* name);

// Sets `name` to `value`, replacing any earlier value.
void set(const char* name, const std::string& value);

}  // namespace zorv::env
