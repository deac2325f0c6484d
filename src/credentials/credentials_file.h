#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zorv::credentials {

// Account name to API key.
using CredentialMap = std::map<std::string, std::string, std::less<>>;

// The credentials file: $XDG_DATA_HOME/zorv/credentials, by default ~/.local/share/zorv/credentials.
Result<std::filesystem::path> credentials_path();

// The accounts of credentials file `text`, or why it is not a JSON object of strings; the reason
// never quotes the text, which holds keys.
Result<CredentialMap> parse_credentials(const std::string& text);

// The keys of the credentials file; empty when the file is missing or is not a JSON object of
// strings. Fails only when the file cannot be read.
Result<CredentialMap> load_credentials();

// Stores `key` under `account` in the credentials file (mode 0600), replacing the file
// atomically. A file that cannot be parsed is left untouched and the save fails.
Status save_to_credentials_file(std::string_view account, std::string_view key);

}  // namespace zorv::credentials
