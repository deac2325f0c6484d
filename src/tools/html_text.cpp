#include "tools/html_text.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "util/text.h"

namespace zorv::tools::html {

namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first `c` at or after `from`, or npos. Markup puts '<' and '>' close together, so a few
// bytes are looked at directly before handing a longer search to memchr.
std::size_t find_byte(std::string_view text, char c, std::size_t from) {
  const std::size_t near_end = std::min(text.size(), from + 16);
  for (; from < near_end; ++from) {
    if (text[from] == c) return from;
  }
  if (from >= text.size()) return npos;
  const void* hit = std::memchr(text.data() + from, c, text.size() - from);
  return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// Where `word` (lower-case ASCII) ends when it stands at `pos` of `text` in any letter case, or
// npos. Unicode case folding also pairs "s" with U+017F (long s) and "k" with U+212A (Kelvin
// sign), which a case-insensitive regular expression accepts too.
std::size_t match_word(std::string_view text, std::size_t pos, std::string_view word) {
  for (const char letter : word) {
    if (pos < text.size() && lower_ascii(text[pos]) == letter) {
      ++pos;
    } else if (letter == 's' && text.substr(pos, 2) == "\xC5\xBF") {
      pos += 2;
    } else if (letter == 'k' && text.substr(pos, 3) == "\xE2\x84\xAA") {
      pos += 3;
    } else {
      return npos;
    }
  }
  return pos;
}

// The end of the first "</name>" that starts at or after `from`, or npos.
std::size_t end_of_closing_tag(std::string_view text, std::size_t from, std::string_view name) {
  for (std::size_t lt = find_byte(text, '<', from); lt != npos; lt = find_byte(text, '<', lt + 1)) {
    if (lt + 1 >= text.size() || text[lt + 1] != '/') continue;
    const std::size_t end = match_word(text, lt + 2, name);
    if (end != npos && end < text.size() && text[end] == '>') return end + 1;
  }
  return npos;
}

// Whether an opening or closing tag that ends a line starts at `pos`. The names are prefixes
// ("<pre>" counts as "p"): p, div, section, article, main, header, footer, nav, aside, li, ul,
// ol, tr, table, h1 to h6, br, hr. A long s (C5 BF) can only stand for the "s" of "section".
bool block_name_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  const auto any = [&](std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
      if (match_word(text, pos, name) != npos) return true;
    }
    return false;
  };
  switch (text[pos] == '\xC5' ? 's' : lower_ascii(text[pos])) {
  case 'p':
    return true;
  case 'd':
    return any({"div"});
  case 's':
    return any({"section"});
  case 'a':
    return any({"article", "aside"});
  case 'm':
    return any({"main"});
  case 'h':
    return any({"header", "h1", "h2", "h3", "h4", "h5", "h6", "hr"});
  case 'f':
    return any({"footer"});
  case 'n':
    return any({"nav"});
  case 'l':
    return any({"li"});
  case 'u':
    return any({"ul"});
  case 'o':
    return any({"ol"});
  case 't':
    return any({"tr", "table"});
  case 'b':
    return any({"br"});
  default:
    return false;
  }
}

// The first `needle` at or after `from`, or npos. Finds the first byte with memchr, which is
// much faster than the generic substring search on long texts.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from) {
  while (from + needle.size() <= text.size()) {
    const void* hit = std::memchr(text.data() + from, needle[0], text.size() - from);
    if (hit == nullptr) return npos;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text.substr(at, needle.size()) == needle) return at;
    from = at + 1;
  }
  return npos;
}

// Copies `text` into `out` (cleared first), replacing the spans that `next_match` finds.
// `next_match(scan)` returns the [begin, end) of the leftmost match starting at or after `scan`,
// with begin npos when there is none.
template <class NextMatch>
void replace_matches(std::string_view text, std::string_view replacement, std::string& out, NextMatch next_match) {
  out.clear();
  out.reserve(text.size());
  std::size_t copied = 0;
  while (copied < text.size()) {
    const auto [begin, end] = next_match(copied);
    if (begin == npos) break;
    out.append(text, copied, begin - copied);
    out.append(replacement);
    copied = end;
  }
  out.append(text, copied);
}

struct Span {
  std::size_t begin;
  std::size_t end;
};
constexpr Span kNoMatch{npos, npos};

// Once a candidate lacks its '>' or its closing tag, no later one can have them either, so a
// failed candidate ends the scan instead of starting a new search: the scan stays linear.
void remove_elements_into(std::string_view text, std::string_view name, std::string& out) {
  replace_matches(text, " ", out, [&](std::size_t scan) {
    for (std::size_t lt = find_byte(text, '<', scan); lt != npos; lt = find_byte(text, '<', lt + 1)) {
      const std::size_t after_name = match_word(text, lt + 1, name);
      if (after_name == npos) continue;
      const std::size_t gt = find_byte(text, '>', after_name);
      if (gt == npos) return kNoMatch;
      const std::size_t end = end_of_closing_tag(text, gt + 1, name);
      return end == npos ? kNoMatch : Span{lt, end};
    }
    return kNoMatch;
  });
}

void break_block_tags_into(std::string_view text, std::string& out) {
  replace_matches(text, "\n", out, [&](std::size_t scan) {
    for (std::size_t lt = find_byte(text, '<', scan); lt != npos; lt = find_byte(text, '<', lt + 1)) {
      const std::size_t name = lt + 1;
      const bool closing = name < text.size() && text[name] == '/';
      if (!(closing && block_name_at(text, name + 1)) && !block_name_at(text, name)) continue;
      const std::size_t gt = find_byte(text, '>', name);
      return gt == npos ? kNoMatch : Span{lt, gt + 1};
    }
    return kNoMatch;
  });
}

void replace_tags_into(std::string_view text, std::string_view replacement, std::string& out) {
  replace_matches(text, replacement, out, [&](std::size_t scan) {
    for (std::size_t lt = find_byte(text, '<', scan); lt != npos; lt = find_byte(text, '<', lt + 1)) {
      // "<>" is no tag: the pattern needs one character that is not '>'.
      if (lt + 1 < text.size() && text[lt + 1] == '>') continue;
      const std::size_t gt = find_byte(text, '>', lt + 1);
      return gt == npos ? kNoMatch : Span{lt, gt + 1};
    }
    return kNoMatch;
  });
}

// One scan that gives what the six replacements in their order would. Only the first one,
// &amp; to '&', can make a new entity for the later ones ("&amp;lt;" ends as '<'); the later
// ones produce no '&' and cannot overlap, so they can be done together.
void decode_entities_into(std::string_view text, std::string& out) {
  static constexpr std::pair<std::string_view, char> kLater[] = {
      {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}, {"nbsp;", ' '},
  };
  const auto later_entity_at = [&](std::size_t pos) -> const std::pair<std::string_view, char>* {
    for (const auto& entity : kLater) {
      if (text.substr(pos, entity.first.size()) == entity.first) return &entity;
    }
    return nullptr;
  };
  out.clear();
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t amp = text.find('&'); amp != npos; amp = find_byte(text, '&', copied)) {
    out.append(text, copied, amp - copied);
    std::size_t after = amp + 1;
    if (text.substr(after, 4) == "amp;") after += 4;
    if (const auto* entity = later_entity_at(after)) {
      out += entity->second;
      copied = after + entity->first.size();
    } else {
      out += '&';
      copied = after;
    }
  }
  out.append(text, copied);
}

void nonblank_lines_into(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == npos) end = text.size();
    // Trimming also drops the '\r' of a "\r\n" line break.
    const std::string_view line = text::trim(text.substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out.append(line);
    }
    start = end + 1;
  }
}

template <class Pass, class... Args>
std::string into_new_string(Pass pass, std::string_view text, const Args&... args) {
  std::string out;
  pass(text, args..., out);
  return out;
}

}  // namespace

bool looks_like_html(std::string_view body) {
  for (std::size_t lt = find_byte(body, '<', 0); lt != npos; lt = find_byte(body, '<', lt + 1)) {
    for (const std::string_view marker : {"html", "!doctype html", "body"}) {
      if (match_word(body, lt + 1, marker) != npos) return true;
    }
  }
  return false;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  replace_matches(text, to, out, [&](std::size_t scan) {
    const std::size_t found = find_text(text, from, scan);
    return found == npos ? kNoMatch : Span{found, found + from.size()};
  });
  return out;
}

std::string remove_elements(std::string_view text, std::string_view name) {
  return into_new_string(remove_elements_into, text, name);
}
std::string break_block_tags(std::string_view text) { return into_new_string(break_block_tags_into, text); }
std::string replace_tags(std::string_view text, std::string_view replacement) {
  return into_new_string(replace_tags_into, text, replacement);
}
std::string decode_entities(std::string_view text) { return into_new_string(decode_entities_into, text); }
std::string nonblank_lines(std::string_view text) { return into_new_string(nonblank_lines_into, text); }

// Two buffers take turns, so the passes reuse memory that is already mapped.
std::string html_to_text(std::string_view html) {
  std::string first;
  std::string second;
  remove_elements_into(html, "script", first);
  remove_elements_into(first, "style", second);
  break_block_tags_into(second, first);
  replace_tags_into(first, " ", second);
  decode_entities_into(second, first);
  nonblank_lines_into(first, second);
  return second;
}

}  // namespace zorv::tools::html
