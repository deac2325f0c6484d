/*
 * Turns HTTP response details into readable UTF-8 text and keeps secrets out of messages. It maps
 * status codes to reason phrases and decodes bodies by the charset in their Content-Type, using
 * windows-1252, iconv or UTF-8 repair. It also escapes URL path segments. The redaction helpers
 * collect the secret forms found in URLs and proxy settings, and `redact_secrets` masks every
 * occurrence of them in text.
 */
#include "providers/http_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "util/text.h"
#include "util/utf8.h"

namespace zorv::providers {

namespace {

// Searched linearly by `reason_phrase`. A code not listed yields an empty view.
constexpr std::pair<int, std::string_view> kReasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
    {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
    {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
    {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
};

// The charset parameter of a Content-Type value, lower-cased, or empty.
std::string charset_of(std::string_view content_type) {
  // Works on a lower-cased copy, so 'text/html; Charset = "ISO-8859-1"' yields "iso-8859-1".
  const std::string lowered = text::to_lower_ascii(content_type);
  std::size_t pos = 0;
  // Any occurrence of "charset" is tried in turn. One not followed by "=" (after spaces or tabs)
  // is skipped by moving seven characters on.
  while ((pos = lowered.find("charset", pos)) != std::string::npos) {
    std::size_t p = pos + 7;
    while (p < lowered.size() && (lowered[p] == ' ' || lowered[p] == '\t')) ++p;
    if (p < lowered.size() && lowered[p] == '=') {
      ++p;
      while (p < lowered.size() && (lowered[p] == ' ' || lowered[p] == '\t')) ++p;
      std::size_t end = p;
      if (p < lowered.size() && lowered[p] == '"') {
        // An unterminated quote runs the value to the end of the header.
        end = lowered.find('"', ++p);
        if (end == std::string::npos) end = lowered.size();
      } else {
        while (end < lowered.size() && lowered[end] != ';' && lowered[end] != ' ' && lowered[end] != '\t') ++end;
      }
      return lowered.substr(p, end - p);
    }
    pos += 7;
  }
  return {};
}

// The labels browsers read as windows-1252, Latin-1 and ASCII among them: pages labelled so are
// written for browsers, which show 0x80 to 0x9F as the windows-1252 punctuation.
bool is_windows_1252_label(std::string_view charset) {
  constexpr std::string_view kLabels[] = {
      "ansi_x3.4-1968", "ascii",        "cp1252",   "cp819",      "csisolatin1",     "ibm819", "iso-8859-1",
      "iso-ir-100",     "iso8859-1",    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",     "latin1",
      "us-ascii",       "windows-1252", "x-cp1252",
  };
  // This needs an exact match of the lower-cased label, so a label with trailing spaces falls
  // through to iconv.
  return std::find(std::begin(kLabels), std::end(kLabels), charset) != std::end(kLabels);
}

// Bytes 0x80 to 0x9F in windows-1252; the five it leaves undefined stand for the C1 controls,
// as browsers decode them.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string decode_windows_1252(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (const char c : body) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Bytes from 0xA0 upward map to the code point of the same value, so 0xE9 becomes U+00E9,
      // two UTF-8 bytes. Bytes 0x80 to 0x9F go through the table.
      utf8::append(out, byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte);
    }
  }
  return out;
}

std::string convert_lossy(iconv_t cd, std::string_view body) {
  std::string out;
  out.reserve(body.size());
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char buffer[4096];
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    // iconv advances `in` and `in_left` itself. Whatever it produced is appended before the return
    // code is examined, even on error.
    const std::size_t rc = ::iconv(cd, &in, &in_left, &out_ptr, &out_left);
    out.append(buffer, sizeof buffer - out_left);
    if (rc == static_cast<std::size_t>(-1)) {
      // E2BIG only means the 4096-byte buffer filled, so the loop drains it and continues from
      // where iconv stopped.
      if (errno == E2BIG) continue;
      // An invalid or truncated sequence: one replacement character per bad byte.
      utf8::append(out, 0xFFFD);
      ++in;
      // Skips exactly one byte and resets the converter's shift state. A run of bad bytes
      // therefore yields one replacement character each.
      --in_left;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a "%" followed by two hex digits is decoded. "a%3Ab" becomes "a:b", while "%zz" and a
    // trailing "%4" are copied as they are.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t chunk = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // A short final group is padded with zero bytes. For example, "M" gives the chunk 0x4D0000.
      chunk = (chunk << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // Only n+1 characters carry data, and the rest are "=". So "M" encodes as "TQ==" and "Ma" as
      // "TWE=".
      out += j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return out;
}

}  // namespace

std::string_view reason_phrase(int status) {
  for (const auto& [code, phrase] : kReasons) {
    if (code == status) return phrase;
  }
  return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  // A missing or UTF-8 charset still passes through `utf8::make_valid`, since the bytes are not
  // guaranteed valid.
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8::make_valid(body);
  if (is_windows_1252_label(charset)) return decode_windows_1252(body);
  const iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  // A charset iconv does not know falls back to the same UTF-8 repair.
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8::make_valid(body);
  std::string decoded = convert_lossy(cd, body);
  ::iconv_close(cd);
  // glibc's UTF-8 decoder (reached through aliases such as "utf-8 ") passes the obsolete five-
  // and six-byte forms through unchanged.
  return utf8::make_valid(decoded);
}

std::string escape_path_segment(std::string_view text) {
  // "." and ".." would be read as the current and the parent folder.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (const char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      // Every other byte, including each byte of a multi-byte character, becomes %XX. For example,
      // "a b/c" becomes "a%20b%2Fc".
      out += fmt::format("%{:02X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

std::string redact_url(std::string_view url) {
  std::string out(url);
  const std::size_t query = out.find('?');
  if (query == std::string::npos) return out;
  std::size_t pos = query + 1;
  while (pos <= out.size()) {
    std::size_t end = out.find_first_of("&#", pos);
    if (end == std::string::npos) end = out.size();
    // Only a parameter named exactly "key" with a non-empty value is masked. For example,
    // "u?a=1&key=S3#f" becomes "u?a=1&key=***#f".
    if (out.compare(pos, 4, "key=") == 0 && end > pos + 4) {
      out.replace(pos + 4, end - pos - 4, "***");
      // The value shrank to "***", so the parameter now ends at pos + 4 + 3.
      end = pos + 7;
    }
    // Parameters after a "#" belong to the fragment and are left alone.
    if (end >= out.size() || out[end] == '#') break;
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> url_key_values(std::string_view url) {
  std::vector<std::string> values;
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return values;
  std::string_view rest = url.substr(query + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // Values are collected as written, not percent-decoded, so they match the text that
    // `redact_secrets` scans. An empty "key=" adds nothing.
    if (piece.starts_with("key=") && piece.size() > 4) values.emplace_back(piece.substr(4));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return values;
}

bool is_secret_header(std::string_view name) {
  const std::string lowered = text::to_lower_ascii(name);
  // Header names are compared without regard to ASCII case.
  return lowered == "authorization" || lowered == "x-api-key" || lowered == "proxy-authorization";
}

std::vector<std::string> proxy_credential_forms(std::string_view proxy_url) {
  const std::size_t scheme_end = proxy_url.find("://");
  std::string_view authority = scheme_end == std::string_view::npos ? proxy_url : proxy_url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  // An authority without "@", or with "@" first, has no login to hide. `rfind` takes the last "@"
  // as the end of the login.
  if (at == std::string_view::npos || at == 0) return {};
  const std::string_view login = authority.substr(0, at);
  const std::string decoded = percent_decoded(login);
  std::vector<std::string> forms = {std::string(login), decoded, base64(decoded)};
  // The password forms are added only when the raw login has a non-empty part after its first
  // colon.
  if (const std::size_t colon = login.find(':'); colon != std::string_view::npos && colon + 1 < login.size()) {
    const std::string_view password = login.substr(colon + 1);
    forms.emplace_back(password);
    forms.push_back(percent_decoded(password));
  }
  return forms;
}

std::string redact_secrets(std::string text, std::span<const std::string> secrets) {
  for (const auto& secret : secrets) {
    // An empty secret would match at every position, so it is skipped.
    if (secret.empty()) continue;
    std::size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
      text.replace(pos, secret.size(), "***");
      // The search moves past the inserted "***", so a secret is never found inside a mask.
      // Secrets are applied in order, so one overlapping an earlier match may no longer be found.
      pos += 3;
    }
  }
  return text;
}

}  // namespace zorv::providers
