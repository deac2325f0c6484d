#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Reading DuckDuckGo's answers into search results: the instant-answer JSON and the HTML
// results page.
namespace zorv::tools::ddg {

struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;

  bool operator==(const SearchResult&) const = default;
};

// `text` for a URL query: ASCII letters, digits and "-._~" kept, a space as "+", every other
// byte as "%XX" with upper-case hexadecimal digits.
std::string encode_query(std::string_view text);

// Adds a result for each related topic of `value` (an array whose elements are topics or groups
// holding more topics under "Topics", searched in place, up to 32 groups deep) until `results`
// holds `limit` entries.
void collect_related_topics(const nlohmann::json& value, std::vector<SearchResult>& results, std::size_t limit);

// The results of an instant answer: its abstract (titled by "Heading", else `query`) when it has
// both text and URL, then its related topics, at most `count` in all.
std::vector<SearchResult> instant_answer_results(const nlohmann::json& answer, std::string_view query,
                                                 std::size_t count);

// The plain text of a fragment of result markup: tags removed, common entities decoded, white
// space runs turned into single spaces, trimmed.
std::string clean_fragment(std::string_view markup);

// The destination of a result link: the percent-decoded "uddg" query parameter when present,
// else the target with "https:" put before a leading "//", else the target itself.
std::string decode_result_url(std::string_view target);

// Up to `count` results read from an HTML results page: each result link with its title, and
// the snippet in the same position (the title when that is missing or blank).
std::vector<SearchResult> results_page_results(std::string_view page, std::size_t count);

// "Results for: <query>" followed by the first `count` results, numbered from 1.
std::string format_results(std::string_view query, std::span<const SearchResult> results, std::size_t count);

}  // namespace zorv::tools::ddg
