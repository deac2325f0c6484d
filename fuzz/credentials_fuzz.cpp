// The credentials file reader on arbitrary text.

#include "credentials/credentials_file.h"
#include "fuzz_input.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string text(fuzz::as_text(data, size));
  const auto accounts = credentials::parse_credentials(text);
  if (!accounts) {
    // A rejected file must carry a non-empty message, so each failure the reader reports can be
    // explained.
    fuzz::require(!accounts.error().message.empty(), "a rejected credentials file has a reason");
    return 0;
  }
  // Each accepted account name and key must be valid UTF-8, whatever bytes the input held.
  for (const auto& [account, key] : *accounts) {
    fuzz::require(utf8::is_valid(account) && utf8::is_valid(key), "accounts and keys read as UTF-8");
  }
  return 0;
}
