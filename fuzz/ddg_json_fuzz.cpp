// The reading of DuckDuckGo instant answers into search results. The input's first line is the
// query, the rest the answer body.

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "tools/ddg_results.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string_view input = fuzz::as_text(data, size);
  // Only the first '\n' splits the input; without one, the whole input is the query and the body
  // is empty.
  const auto newline = input.find('\n');
  const std::string_view query = input.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const std::string encoded = tools::ddg::encode_query(query);
  // The encoded query may contain no space, '&', '=', '#', '?', '/' or newline, so it stays a
  // single query-string value.
  fuzz::require(encoded.find_first_of(" &=#?/\n") == std::string::npos, "an encoded query is one URL value");

  nlohmann::json answer;
  try {
    // The throwing parse ends the run on an empty or non-JSON body.
    answer = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  // Each of the counts 1, 5 and 10 must cap the results.
  for (const std::size_t count : {1, 5, 10}) {
    const auto results = tools::ddg::instant_answer_results(answer, query, count);
    fuzz::require(results.size() <= count, "no more results than asked for");
    const std::string text = tools::ddg::format_results(query, results, count);
    // Valid UTF-8 output is demanded only for a valid query; with an invalid query, the text is
    // built but not checked.
    if (utf8::is_valid(query)) fuzz::require(utf8::is_valid(text), "results read as UTF-8");
  }
  return 0;
}
