// The reading of Google generateContent response bodies.

#include "provider_response.h"
#include "providers/google.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  // A non-JSON body ends the run here; parse_response has already compared the compact writer with
  // the library's dump.
  const auto response = fuzz::parse_response(fuzz::as_text(data, size));
  if (!response) return 0;
  (void)providers::read_token_usage(*response, providers::UsageFields::GoogleMetadata);
  (void)providers::google_text_from(*response);
  // For a successful reply that is not text, each tool call's arguments must be valid UTF-8 and
  // must parse as JSON.
  fuzz::check_reply(providers::google_reply_from(*response));
  return 0;
}
