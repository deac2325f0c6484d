// The reading of DuckDuckGo's HTML results page. The body reaches the reader decoded to UTF-8,
// as the HTTP layer hands it over.

#include "fuzz_input.h"
#include "providers/http_text.h"
#include "tools/ddg_results.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string page = providers::decode_body_text(fuzz::as_text(data, size), "text/html");
  for (const std::size_t count : {1, 10}) {
    const auto results = tools::ddg::results_page_results(page, count);
    fuzz::require(results.size() <= count, "no more results than asked for");
    for (const auto& result : results) {
      fuzz::require(utf8::is_valid(result.title) && utf8::is_valid(result.url) && utf8::is_valid(result.snippet),
                    "results read as UTF-8");
    }
    (void)tools::ddg::format_results("query", results, count);
  }
  (void)tools::ddg::clean_fragment(page);
  (void)tools::ddg::decode_result_url(page);
  return 0;
}
