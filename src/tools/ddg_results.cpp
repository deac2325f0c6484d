/*
 * Turns DuckDuckGo's two answer forms into SearchResult lists and formats them as numbered text.
 * For the instant-answer JSON, the abstract comes first, then related topics are gathered
 * recursively with a depth bound. For the HTML page, snippets are collected in one pass and links
 * in a second, and the two are paired by position. Link targets are unwrapped from their "uddg"
 * redirect parameter and percent-decoded. The JSON helpers return an empty optional or a shared
 * null value for missing or misshapen members, so odd input does not throw.
 */
#include "tools/ddg_results.h"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "tools/html_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::tools::ddg {

namespace {

using nlohmann::json;

// Empty when `value` is not an object, lacks `key`, or holds a non-string there, so callers can
// use value_or without type checks.
std::optional<std::string> string_member(const json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A missing member yields a reference to one static null value, so a reference can always be
// returned; a caller expecting an array then finds none and stops.
const json& member(const json& value, const char* key) {
  static const json null_value;
  if (!value.is_object()) return null_value;
  const auto found = value.find(key);
  return found == value.end() ? null_value : *found;
}

// Captures the href and the inner markup of an anchor whose class list holds the word result__a;
// (?is) makes the match case-insensitive and lets '.' cross newlines, and the lazy .*? stops at
// the first closing tag.
const RE2& result_link_pattern() {
  static const RE2 pattern(R"re((?is)<a[^>]*class="[^"]*\bresult__a\b[^"]*"[^>]*href="([^"]+)"[^>]*>(.*?)</a>)re");
  return pattern;
}

const RE2& snippet_pattern() {
  static const RE2 pattern(R"re((?is)<a[^>]*class="[^"]*\bresult__snippet\b[^"]*"[^>]*>(.*?)</a>)re");
  return pattern;
}

// -1 marks a character that is not a hexadecimal digit, which the decoder checks before using a
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" as a space and "%XX" as that byte; a "%" not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
      // The two digits give 16 * high + low: "%2F" yields 2 * 16 + 15 = 47, the byte '/'; i then
      // skips past both digits.
      bytes += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Decoded bytes can be any values, so the result goes through utf8::make_valid before it is
  // returned.
  return utf8::make_valid(bytes);
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Real answers nest groups one level deep; the bound keeps a hostile answer from exhausting the
// stack.
constexpr int kMaxTopicDepth = 32;

// An element with both "Text" and "FirstURL" strings is a topic; any other element is treated as a
// group whose "Topics" are searched one level deeper, and past depth 32 nothing more is read.
void collect_topics_within(const json& value, std::vector<SearchResult>& results, std::size_t limit, int depth) {
  if (!value.is_array() || depth > kMaxTopicDepth) return;
  for (const json& element : value) {
    // Checked before each element, including inside nested groups, so no topic is added once
    // `results` holds `limit` entries.
    if (results.size() >= limit) return;
    const auto topic_text = string_member(element, "Text");
    const auto first_url = string_member(element, "FirstURL");
    if (topic_text && first_url) {
      // The title is the text before the first " - ", or all of it when there is none: "Rust - A
      // language" gives "Rust".
      std::string title = trimmed(std::string_view(*topic_text).substr(0, topic_text->find(" - ")));
      if (title.empty()) title = "Result";
      results.push_back({std::move(title), *first_url, *topic_text});
    } else {
      collect_topics_within(member(element, "Topics"), results, limit, depth + 1);
    }
  }
}

}  // namespace

std::string encode_query(std::string_view text) {
  std::string out;
  // Worst case, every byte becomes three characters ("%XX").
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // The cast to unsigned char makes a byte above 0x7F print as two hex digits, such as 0xC3 as
      // "%C3", rather than as a negative number.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

void collect_related_topics(const json& value, std::vector<SearchResult>& results, std::size_t limit) {
  collect_topics_within(value, results, limit, 0);
}

std::vector<SearchResult> instant_answer_results(const json& answer, std::string_view query, std::size_t count) {
  std::vector<SearchResult> results;
  // Missing or non-string members read as empty, which skips the abstract.
  const std::string abstract = trimmed(string_member(answer, "AbstractText").value_or(""));
  const std::string url = trimmed(string_member(answer, "AbstractURL").value_or(""));
  if (!abstract.empty() && !url.empty()) {
    const auto heading = string_member(answer, "Heading");
    results.push_back({heading ? trimmed(*heading) : std::string(query), url, abstract});
  }
  // `count` caps the total, so an abstract already pushed leaves one fewer slot for topics.
  collect_related_topics(member(answer, "RelatedTopics"), results, count);
  return results;
}

std::string clean_fragment(std::string_view markup) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&quot;", "\""}, {"&#x27;", "'"}, {"&#39;", "'"},
      {"&lt;", "<"},  {"&gt;", ">"},    {"&nbsp;", " "},
  };
  // Tags are stripped before entities are decoded, so an encoded "&lt;b&gt;" survives as visible
  // text instead of being removed as a tag.
  std::string plain = html::replace_tags(markup, "");
  for (const auto& [entity, character] : kEntities) plain = html::replace_all(plain, entity, character);
  // Splitting on white space and rejoining with single spaces both collapses runs and trims the
  // ends.
  const auto words = text::split_whitespace(plain);
  return text::join(words, " ");
}

std::string decode_result_url(std::string_view target) {
  // Walks the query string piece by piece between '&' signs; the first piece named exactly "uddg"
  // wins, so "/l/?x=1&uddg=a%2Fb" gives "a/b".
  if (const std::size_t question = target.find('?'); question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    while (true) {
      const std::size_t amp = query.find('&');
      const std::string_view piece = query.substr(0, amp);
      const std::size_t equals = piece.find('=');
      if (equals != std::string_view::npos && piece.substr(0, equals) == "uddg") {
        return percent_decode(piece.substr(equals + 1));
      }
      // The last piece has no '&', and substr(0, npos) has already taken the rest of the string.
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  // A protocol-relative link gets an explicit https scheme.
  if (target.starts_with("//")) return "https:" + std::string(target);
  return std::string(target);
}

// Snippets are gathered first in their own pass; links are then read from a fresh start of the
// page and matched to snippets by index.
std::vector<SearchResult> results_page_results(std::string_view page, std::size_t count) {
  std::vector<std::string> snippets;
  re2::StringPiece input(page.data(), page.size());
  std::string markup;
  while (RE2::FindAndConsume(&input, snippet_pattern(), &markup)) snippets.push_back(clean_fragment(markup));

  std::vector<SearchResult> results;
  // FindAndConsume advanced `input` to the end during the snippet pass, so it is reset before the
  // second pass.
  input = re2::StringPiece(page.data(), page.size());
  std::string target;
  for (std::size_t i = 0;
       results.size() < count && RE2::FindAndConsume(&input, result_link_pattern(), &target, &markup); ++i) {
    // i counts every matched link, including ones skipped below, so later links keep their pairing
    // with the snippet in the same position.
    std::string url = trimmed(decode_result_url(target));
    std::string title = clean_fragment(markup);
    if (url.empty() || title.empty()) continue;
    // The snippet falls back to the title when there are fewer snippets than links, or when the
    // paired snippet is blank.
    std::string snippet = i < snippets.size() && !snippets[i].empty() ? snippets[i] : title;
    results.push_back({std::move(title), std::move(url), std::move(snippet)});
  }
  return results;
}

// Each result takes three lines after the header, with the URL and snippet indented under a number
// starting at 1; output stops at whichever is smaller, the list or `count`.
std::string format_results(std::string_view query, std::span<const SearchResult> results, std::size_t count) {
  std::string out = fmt::format("Results for: {}", query);
  for (std::size_t i = 0; i < results.size() && i < count; ++i) {
    fmt::format_to(std::back_inserter(out), "\n{}. {}\n   {}\n   {}", i + 1, results[i].title, results[i].url,
                   results[i].snippet);
  }
  return out;
}

}  // namespace zorv::tools::ddg
