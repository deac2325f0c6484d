#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace zorv::config {

// The lines listing the stored profiles: "No profiles found." alone, or "Profiles:" followed by
// one "- <name>" line per profile, tagged "(default, active)" as the global pointers say.
Result<std::vector<std::string>> profile_list_lines();

}  // namespace zorv::config
