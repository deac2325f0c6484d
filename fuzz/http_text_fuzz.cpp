// The decoding of response bodies by the charset their Content-Type names, and the redaction of
// API keys in URLs. The input's first line is the Content-Type (and the URL), the rest the body.

#include "fuzz_input.h"
#include "providers/http_text.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string_view input = fuzz::as_text(data, size);
  const auto newline = input.find('\n');
  const std::string_view head = input.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  fuzz::require(utf8::is_valid(providers::decode_body_text(body, head)), "a decoded body is UTF-8");

  const std::string redacted = providers::redact_url(head);
  for (const auto& value : providers::url_key_values(redacted)) {
    fuzz::require(value == "***", "every key value of a redacted URL is hidden");
  }
  return 0;
}
