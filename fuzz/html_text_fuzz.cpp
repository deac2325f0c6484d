// The web fetch tool's HTML-to-text extraction. The body reaches it decoded to UTF-8, as the
// HTTP layer hands it over.

#include "fuzz_input.h"
#include "providers/http_text.h"
#include "tools/html_text.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string body = providers::decode_body_text(fuzz::as_text(data, size), "text/html; charset=utf-8");
  (void)tools::html::looks_like_html(body);
  const std::string text = tools::html::html_to_text(body);
  fuzz::require(utf8::is_valid(text), "extracted text is UTF-8");
  fuzz::require(text.size() <= body.size(), "extraction never makes the text longer");
  return 0;
}
