#pragma once

#include <string>
#include <string_view>

namespace zorv::credentials {

// The account of a provider's own key: its canonical name (the name as given when blank).
std::string provider_account(std::string_view provider);

// The account of a provider's key within one profile: "<profile>:<canonical provider>".
std::string profile_account(std::string_view profile, std::string_view provider);

}  // namespace zorv::credentials
