/*
 * Builds the account names under which API keys are stored: the canonical provider name alone, or
 * that name prefixed by a profile and a colon.
 */
#include "credentials/accounts.h"

#include <fmt/format.h>

#include "providers/catalog.h"

namespace zorv::credentials {

std::string provider_account(std::string_view provider) {
  return providers::canonical_provider(provider).value_or(std::string(provider));
}

std::string profile_account(std::string_view profile, std::string_view provider) {
  return fmt::format("{}:{}", profile, provider_account(provider));
}

}  // namespace zorv::credentials
