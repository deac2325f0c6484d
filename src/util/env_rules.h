#pragma once

// Which environment variables may come from where. A project's .env file supplies keys and
// settings but never the variables that decide where zorv reads its settings and keys, which
// certificates it trusts, or how programs are found and loaded. The programs zorv starts never
// get the variables registered as withheld (the API keys).

#include <string_view>

namespace zorv::env_rules {

// Whether a .env file may set `name`: false for the names of the blocked table (exact names and
// name prefixes, compared with case).
bool dotenv_may_set(std::string_view name);

// Adds `name` to the variables no child process inherits from zorv's environment.
void withhold_from_children(std::string_view name);

// Whether `name` was withheld from child processes.
bool withheld_from_children(std::string_view name);

}  // namespace zorv::env_rules
