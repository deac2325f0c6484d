// Throughput of web_fetch's HTML-to-text extraction on a realistic 5 MB page and on hostile
// markup, beside the same four replacements done with RE2::GlobalReplace.
//
//   ninja -C build bench_html_text && ./build/bench/bench_html_text [megabytes]

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "tools/html_text.h"

namespace {

using zorv::tools::html::html_to_text;

// A page shaped like a large news or encyclopedia article: a head with inline styles and
// script blobs, navigation, paragraphs with inline markup, entities and non-ASCII text, lists,
// tables, scattered scripts and a footer.
std::string realistic_page(std::size_t target_bytes) {
  // The fixed seed 7 makes every run build the same page, byte for byte, so timings can be
  // compared between runs.
  std::mt19937 rng(7);
  // The accented Latin, CJK and Cyrillic words put multi-byte UTF-8 throughout the body text.
  const std::vector<std::string> words = {
      "the",  "river", "valley", "climate", "économie", "history", "城市", "population", "governance",
      "of",   "and",   "was",    "in",      "système",  "Zürich",  "data", "research",   "council",
      "2024", "north", "москва", "trade",   "harbour",  "railway", "a",    "to",         "with"};
  auto sentence = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      // The roll is drawn before the word, so each word takes two draws. Only rolls 0 to 5 add
      // markup or an entity, so about 6 words in 40 (15%) are wrapped and the rest stay plain.
      const int roll = static_cast<int>(rng() % 40);
      const std::string& w = words[rng() % words.size()];
      if (roll == 0) s += "<a href=\"/wiki/" + w + "\" title=\"" + w + "\">" + w + "</a>";
      else if (roll == 1) s += "<b>" + w + "</b>";
      else if (roll == 2) s += "<span class=\"nowrap\">" + w + "&nbsp;km</span>";
      else if (roll == 3) s += w + " &amp;";
      else if (roll == 4) s += "&quot;" + w + "&quot;";
      else if (roll == 5) s += "<sup id=\"cite-" + std::to_string(rng() % 900) + "\"><a href=\"#n\">[1]</a></sup>";
      else s += w;
    }
    // Because of `if (i)`, words are joined by single spaces with none leading; sentence(8) gives
    // eight words and a final period.
    return s + ".";
  };
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Article</title>\n"
      "<link rel=\"stylesheet\" href=\"/s.css\"><meta name=\"viewport\" content=\"width=device-width\">\n<style>\n";
  // 800 CSS rules make a large style block whose content the extractor has to drop.
  for (int i = 0; i < 800; ++i) {
    // `{{` and `}}` are fmt escapes for literal braces; `{:06x}` prints the colour as six hex
    // digits, zero-padded.
    page += fmt::format(".c{} {{ margin: {}px; color: #{:06x}; }}\n", i, i % 17, rng() % 0xFFFFFF);
  }
  page += "</style>\n<script>window.__DATA__ = {";
  // 4000 JSON entries whose strings hold escaped `<div>` markup, inside a script whose content the
  // extractor has to skip.
  for (int i = 0; i < 4000; ++i) page += fmt::format("\"k{}\": \"<div class=\\\"x\\\">{}</div>\", ", i, i);
  page += "};</script>\n</head>\n<body class=\"page\">\n<header><nav><ul>";
  for (int i = 0; i < 60; ++i) {
    page += fmt::format("<li class=\"nav-item\"><a href=\"/p/{}\">Section {}</a></li>", i, i);
  }
  page += "</ul></nav></header>\n<main><article>\n";
  int section = 0;
  // The size is checked only between sections, so the page overshoots target_bytes by up to one
  // section, plus the footer.
  while (page.size() < target_bytes) {
    page += fmt::format("<section id=\"s{}\"><h2>Heading {}</h2>\n", section, section);
    // Six paragraphs of 40 to 99 words each, since rng() % 60 is 0 to 59.
    for (int p = 0; p < 6; ++p) page += "<p>" + sentence(40 + static_cast<int>(rng() % 60)) + "</p>\n";
    page += "<ul>";
    for (int i = 0; i < 5; ++i) page += "<li>" + sentence(8) + "</li>";
    page += "</ul>\n<table class=\"wikitable\"><tr><th>Year</th><th>Value</th></tr>";
    for (int i = 0; i < 6; ++i) page += fmt::format("<tr><td>{}</td><td>{}&nbsp;%</td></tr>", 1990 + i, rng() % 100);
    page += "</table>\n<figure><img src=\"/i.png\" alt=\"x\" width=\"220\"><figcaption>" + sentence(10) +
            "</figcaption></figure>\n";
    // Every fifth section, starting with section 0, gets a JSON-LD script whose text holds '<',
    // '&&' and '>'.
    if (section % 5 == 0) {
      page += "<script type=\"application/ld+json\">{\"@type\": \"Article\", \"text\": \"a < b && c > d\"}</script>\n";
    }
    page += "</section>\n";
    ++section;
  }
  // The `&lt;` and `&gt;` entities around Example are text, not a tag.
  page += "</article></main><footer><p>&copy; 2024 &lt;Example&gt;</p></footer></body></html>\n";
  return page;
}

// Appends whole copies of piece until the string holds at least `bytes`, so it can run past
// `bytes` by less than one piece; the reserve covers that overshoot.
std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + piece.size());
  while (s.size() < bytes) s += piece;
  return s;
}

// CPU time of the calling thread alone, with seconds and nanoseconds joined into one double.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The best of `runs` timings of `work`, in seconds of this thread's CPU time, which other
// programs on a busy machine disturb far less than wall-clock time.
double best_seconds(int runs, const std::function<void()>& work) {
  // Starting at 1e9 lets the first run always replace it; with runs at zero or below, 1e9 is
  // returned.
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double start = thread_cpu_seconds();
    work();
    best = std::min(best, thread_cpu_seconds() - start);
  }
  return best;
}

// The text is taken by value, so the caller's input is left unchanged and each call works on a
// fresh copy.
std::string regex_form(std::string text) {
  // The patterns are static, so they are compiled on the first call, inside a timed run, and
  // reused after that. `(?is)` makes matching case-insensitive and lets '.' match newlines; `.*?`
  // ends each block at the first closing tag.
  static const RE2 script(R"re((?is)<script[^>]*>.*?</script>)re");
  static const RE2 style(R"re((?is)<style[^>]*>.*?</style>)re");
  static const RE2 block(
      R"re((?is)</?(p|div|section|article|main|header|footer|nav|aside|li|ul|ol|tr|table|h[1-6]|br|hr)[^>]*>)re");
  // `[^>]+` needs at least one character and a closing '>', so an unclosed '<' stays in the text.
  static const RE2 tag(R"re((?is)<[^>]+>)re");
  // The order matters: scripts and styles go first so tags inside them are not rewritten, and
  // block tags become newlines before the catch-all tag pattern would turn them into spaces.
  RE2::GlobalReplace(&text, script, " ");
  RE2::GlobalReplace(&text, style, " ");
  RE2::GlobalReplace(&text, block, "\n");
  RE2::GlobalReplace(&text, tag, " ");
  return text;
}

void report(const char* label, const std::string& input, bool with_regex) {
  std::size_t out_size = 0;
  // out_size keeps the output length of the last of the nine runs.
  const double scan = best_seconds(9, [&] { out_size = html_to_text(input).size(); });
  // Sizes are decimal megabytes, so 5,000,000 bytes scanned in 10 ms reads as 500 MB/s.
  const double mb = static_cast<double>(input.size()) / 1e6;
  fmt::print("{:<34} {:7.2f} MB  scanner {:8.1f} ms {:8.0f} MB/s  (text {} bytes)", label, mb, scan * 1e3,
             mb / scan, out_size);
  if (with_regex) {
    // Three runs here against nine for the scanner; the returned text is discarded.
    const double regex = best_seconds(3, [&] { (void)regex_form(input); });
    fmt::print("  | RE2 GlobalReplace {:8.1f} ms {:6.0f} MB/s", regex * 1e3, mb / regex);
  }
  fmt::print("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // strtoul gives 0 for a non-numeric argument, which makes every input empty; with no argument
  // the size is 5,000,000 bytes.
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5;
  const std::size_t bytes = megabytes * 1000 * 1000;
  report("realistic page", realistic_page(bytes), true);
  // Each hostile input is a single repeated pattern of about `bytes` length.
  report("hostile: only '<'", std::string(bytes, '<'), true);
  report("hostile: '<script' unclosed", repeated("<script", bytes), true);
  report("hostile: '<script>' unclosed", repeated("<script>", bytes), true);
  report("hostile: '<p<div<h1' no '>'", repeated("<p<div<h1", bytes), true);
  report("hostile: '</script<style>'", repeated("</script<style>", bytes), true);
  // Only the scanner is timed for this input: regex_form has no entity step.
  report("hostile: '&amp;amp;'", repeated("&amp;amp;", bytes), false);
  return 0;
}
