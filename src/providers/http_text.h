#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::providers {

// The standard reason phrase of HTTP status `status` ("Not Found" for 404), or the empty text
// for a code without one.
std::string_view reason_phrase(int status);

// `body` decoded to UTF-8 by the charset named in `content_type` (UTF-8 when it names none or
// one we cannot convert from); undecodable bytes become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

// `text` percent-encoded as one URL path segment: every byte but the unreserved characters
// (letters, digits, "-", ".", "_", "~") is escaped, and so are the dots of "." and "..".
std::string escape_path_segment(std::string_view text);

// `url` with the value of every "key" query parameter replaced by "***", for logging.
std::string redact_url(std::string_view url);

// The values of the "key" query parameters of `url`.
std::vector<std::string> url_key_values(std::string_view url);

// True for the headers whose values are credentials (Authorization, x-api-key), any letter case.
bool is_secret_header(std::string_view name);

// The forms in which the login of `proxy_url` ("scheme://user:password@host:port") may show up
// in a text: the login as written and percent-decoded, the password alone in both forms, and
// the Base64 of the decoded login sent in Proxy-Authorization. Empty without a login.
std::vector<std::string> proxy_credential_forms(std::string_view proxy_url);

// `text` with every occurrence of each non-empty `secret` replaced by "***".
std::string redact_secrets(std::string text, std::span<const std::string> secrets);

}  // namespace zorv::providers
