#pragma once

#include <string>
#include <string_view>

// Plain text from an HTML page, by a fixed sequence of passes. Each pass is a single linear scan
// that gives exactly what replacing every match of its regular expression would (leftmost
// matches, case-insensitive with Unicode case folding, dot matching line breaks), so hostile
// markup cannot make it slow. Input is well-formed UTF-8.
namespace zorv::tools::html {

// True when `body`, lower-cased, contains "<html", "<!doctype html" or "<body".
bool looks_like_html(std::string_view body);

// Every `<name ...>...</name>` element (the pattern `<name[^>]*>.*?</name>`) replaced by one
// space; `name` is "script" or "style" (lower-case ASCII).
std::string remove_elements(std::string_view text, std::string_view name);

// Every opening or closing tag of a block element (p, div, section, article, main, header,
// footer, nav, aside, li, ul, ol, tr, table, h1-h6, br, hr, also as the start of a longer name)
// replaced by one line break.
std::string break_block_tags(std::string_view text);

// Every tag (the pattern `<[^>]+>`) replaced by `replacement`.
std::string replace_tags(std::string_view text, std::string_view replacement);

// `text` with every occurrence of `from` replaced by `to`, left to right without overlaps.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The six common entities decoded, one after the other: &amp; first, then &lt; &gt; &quot;
// &apos; &nbsp;.
std::string decode_entities(std::string_view text);

// The lines of `text`, each trimmed, without the blank ones, joined by line feeds.
std::string nonblank_lines(std::string_view text);

// The readable text of an HTML page: scripts and styles removed, block tags turned into line
// breaks, other tags into spaces, entities decoded, blank lines dropped.
std::string html_to_text(std::string_view html);

}  // namespace zorv::tools::html
