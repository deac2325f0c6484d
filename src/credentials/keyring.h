#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

// The OS credential store (the Secret Service, through libsecret). Entries are addressed by the
// attributes service = "zorv" and username = the account name.
namespace zorv::credentials::keyring {

// The secret stored for `account`; a missing entry, a locked collection or an unreachable
// Secret Service all fail with "Failed to retrieve API key from keyring" and the reason.
Result<std::string> lookup(std::string_view account);

// Stores `secret` for `account` in the default collection, replacing an older one.
Status store(std::string_view account, std::string_view secret);

// Removes the entry of `account`; removing a missing entry succeeds.
Status remove(std::string_view account);

}  // namespace zorv::credentials::keyring
