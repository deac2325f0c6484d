#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "providers/provider.h"
#include "util/error.h"

namespace zorv::providers {

// Builds the client of the family that serves `provider_name` (any spelling the catalogue
// accepts), holding `api_key` (may be empty) and, where the family accepts one, the endpoint
// `base_url` instead of the default. Touches no network.
Result<std::unique_ptr<Provider>> create_provider(std::string_view provider_name, std::string_view api_key,
                                                  std::optional<std::string_view> base_url);

}  // namespace zorv::providers
