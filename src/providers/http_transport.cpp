// The libcurl exchange shared by provider and tool requests: one handle per HttpClient, the
// request settings, the body and head callbacks, and the redirect policy.

#include "providers/http_transport.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "providers/http_curl_api.h"
#include "providers/http_text.h"
#include "util/env.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::providers {

struct HttpClient::Impl {
  CURL* handle = nullptr;
  // libcurl keeps a pointer to this for as long as the handle lives.
  char error_buffer[CURL_ERROR_SIZE] = {};
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  if (transport::load_curl()) impl_->handle = transport::curl().easy_init();
}

HttpClient::~HttpClient() {
  if (impl_->handle != nullptr) transport::curl().easy_cleanup(impl_->handle);
}

namespace transport {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
// A provider may think for a long time, but ten minutes without a byte is a dead connection.
constexpr long kStallSeconds = 600;

std::string env_value(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    if (auto value = env::get(name); value && !value->empty()) return *value;
  }
  return {};
}

// The parts of a URL that decide where it goes.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* parsed = curl().url();
  std::optional<Origin> origin;
  if (curl().url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl().url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl().url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl().url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = Origin{text::to_lower_ascii(scheme), text::to_lower_ascii(host), port};
    }
    curl().free(scheme);
    curl().free(host);
    curl().free(port);
  }
  curl().url_cleanup(parsed);
  return origin;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Why `header` cannot be sent as it is, or nothing. Never quotes the value.
std::optional<std::string> header_problem(const HttpHeader& header) {
  if (header.name.empty()) return "empty header name";
  for (char c : header.name) {
    if (!is_token_char(c)) return fmt::format("invalid header name '{}'", utf8::make_valid(header.name));
  }
  for (char c : header.value) {
    // Control characters other than tab are not allowed in a field value; CR and LF would
    // even start a header of their own.
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7f') {
      return fmt::format("invalid header value for '{}'", header.name);
    }
  }
  return std::nullopt;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (text::to_lower_ascii(h.name) == text::to_lower_ascii(name)) return true;
  }
  return false;
}


struct Transfer {
  Outcome* outcome;
  const Request* request;
  std::size_t keep;
  BodyOverflow overflow;
  std::size_t read_limit;
  int head_status = 0;  // the status code of the head being received
  bool any_head_byte = false;
  bool overflowed = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  Outcome& outcome = *transfer->outcome;
  if (transfer->request->body_sink) {
    outcome.body_bytes += n;
    return transfer->request->body_sink(outcome, {data, n}) ? n : 0;
  }
  const bool past_limit = transfer->read_limit != 0 && outcome.body_bytes + n > transfer->read_limit;
  if (past_limit) {
    n = transfer->read_limit - outcome.body_bytes;
    outcome.body_cut_short = true;
  }
  if (transfer->overflow == BodyOverflow::Fail && outcome.body_bytes + n > transfer->keep) {
    transfer->overflowed = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  outcome.body_bytes += n;
  if (outcome.body.size() < transfer->keep) {
    outcome.body.append(data, std::min(n, transfer->keep - outcome.body.size()));
  }
  // Taking less than was offered makes libcurl end the transfer.
  return past_limit ? 0 : size * count;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  return bytes % kMiB == 0 ? fmt::format("{} MiB", bytes / kMiB) : fmt::format("{} bytes", bytes);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  transfer->any_head_byte = true;
  constexpr std::string_view kRetryAfter = "retry-after:";
  if (line.size() > kRetryAfter.size() && text::to_lower_ascii(line.substr(0, kRetryAfter.size())) == kRetryAfter) {
    transfer->outcome->retry_after = std::string(text::trim(line.substr(kRetryAfter.size())));
  }
  if (line.starts_with("HTTP/")) {
    transfer->outcome->headers.clear();
    const std::size_t space = line.find(' ');
    int status = 0;
    for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size() && i < space + 4; ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      status = status * 10 + (line[i] - '0');
    }
    transfer->head_status = status;
  } else if ((line == "\r\n" || line == "\n") && transfer->head_status >= 200) {
    // Interim 1xx heads are not the answer.
    transfer->outcome->head_complete = true;
    transfer->outcome->status = transfer->head_status;
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    transfer->outcome->headers.push_back(
        {std::string(line.substr(0, colon)), std::string(text::trim(line.substr(colon + 1)))});
  }
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist header_list(const std::vector<HttpHeader>& headers, bool has_body) {
  curl_slist* list = nullptr;
  for (const auto& h : headers) {
    // "Name:" would remove a header in libcurl; "Name;" sends it with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    list = curl().slist_append(list, line.c_str());
  }
  // libcurl adds these on its own; only the headers we name go out.
  if (!has_header(headers, "Accept")) list = curl().slist_append(list, "Accept:");
  if (!has_header(headers, "Expect")) list = curl().slist_append(list, "Expect:");
  if (!has_header(headers, "Proxy-Connection")) list = curl().slist_append(list, "Proxy-Connection:");
  if (has_body && !has_header(headers, "Content-Type")) list = curl().slist_append(list, "Content-Type:");
  return Slist(list);
}

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
  return static_cast<JsonBody*>(user)->read({buffer, size * count});
}

// libcurl goes back to the start of the body when it must send it again.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

int on_upload_seek(void* user, curl_off_t offset, int origin) {
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  static_cast<JsonBody*>(user)->rewind();
  return CURL_SEEKFUNC_OK;
}

void apply_method(CURL* handle, const std::string& method, const std::optional<std::string>& body,
                  JsonBody* streamed) {
  if (streamed != nullptr) {
    // The body is read as it goes out rather than copied whole into libcurl.
    streamed->rewind();
    if (method != "POST") curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl().easy_setopt(handle, CURLOPT_POST, 1L);
    curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(streamed->size()));
    curl().easy_setopt(handle, CURLOPT_READFUNCTION, on_upload);
    curl().easy_setopt(handle, CURLOPT_READDATA, streamed);
    curl().easy_setopt(handle, CURLOPT_SEEKFUNCTION, on_upload_seek);
    curl().easy_setopt(handle, CURLOPT_SEEKDATA, streamed);
    return;
  }
  if (method == "GET" && !body) {
    curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (method == "HEAD") {
    curl().easy_setopt(handle, CURLOPT_NOBODY, 1L);
    return;
  }
  if (method != "POST") curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (body || method == "POST") {
    const std::string& data = body ? *body : std::string();
    curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl().easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, data.c_str());
  }
}

void apply_network_settings(CURL* handle, const std::string& url) {
  curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // libcurl does not read these OpenSSL variables itself.
  if (auto file = env::get("SSL_CERT_FILE"); file && !file->empty()) {
    curl().easy_setopt(handle, CURLOPT_CAINFO, file->c_str());
  }
  if (auto dir = env::get("SSL_CERT_DIR"); dir && !dir->empty()) {
    curl().easy_setopt(handle, CURLOPT_CAPATH, dir->c_str());
  }
  // The proxy is chosen here rather than by libcurl, which skips upper-case HTTP_PROXY.
  const bool https = text::to_lower_ascii(url.substr(0, 8)) == "https://";
  std::string proxy = https ? env_value("https_proxy", "HTTPS_PROXY") : env_value("http_proxy", "HTTP_PROXY");
  if (proxy.empty()) proxy = env_value("all_proxy", "ALL_PROXY");
  curl().easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  // A proxy's answer to CONNECT is not the service's response and must not count as one.
  curl().easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  const std::string no_proxy = env_value("no_proxy", "NO_PROXY");
  if (!no_proxy.empty()) curl().easy_setopt(handle, CURLOPT_NOPROXY, no_proxy.c_str());
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::vector<std::string> request_secrets(const Request& request) {
  std::vector<std::string> secrets;
  for (const auto& h : request.headers) {
    if (!is_secret_header(h.name)) continue;
    secrets.push_back(h.value);
    if (const auto space = h.value.find(' '); space != std::string::npos) secrets.push_back(h.value.substr(space + 1));
  }
  for (auto& value : url_key_values(request.url)) secrets.push_back(std::move(value));
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (auto proxy = env::get(name)) {
      for (auto& form : proxy_credential_forms(*proxy)) secrets.push_back(std::move(form));
    }
  }
  // Longer forms first, so that no part of one is left behind by replacing a shorter one.
  std::ranges::sort(secrets, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return secrets;
}

namespace {

// The parts of a request that change from one hop to the next.
struct Hop {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  std::vector<HttpHeader> headers;
  JsonBody* streamed_body = nullptr;
};

// The header lists libcurl reads from during a transfer.
struct HopLists {
  Slist headers;
  Slist proxy_headers;
};

// Sets up the handle for one hop of `request`; its callbacks write into `transfer`.
HopLists prepare_hop(CURL* handle, char* error_buffer, const Hop& hop, Transfer& transfer, const Request& request,
                     std::chrono::steady_clock::time_point deadline) {
  curl().easy_reset(handle);
  error_buffer[0] = '\0';
  Outcome& outcome = *transfer.outcome;
  outcome.body.clear();
  outcome.body_bytes = 0;
  outcome.body_cut_short = false;
  outcome.head_complete = false;
  outcome.retry_after.reset();
  curl().easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
  curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  apply_network_settings(handle, hop.url);
  apply_method(handle, hop.method, hop.body, hop.streamed_body);
  const bool has_body = hop.body.has_value() || hop.streamed_body != nullptr || hop.method == "POST";
  HopLists lists{header_list(hop.headers, has_body),
                 // The tunnel request to a proxy would otherwise carry libcurl's own Proxy-Connection line.
                 Slist(curl().slist_append(nullptr, "Proxy-Connection:"))};
  curl().easy_setopt(handle, CURLOPT_HTTPHEADER, lists.headers.get());
  curl().easy_setopt(handle, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl().easy_setopt(handle, CURLOPT_PROXYHEADER, lists.proxy_headers.get());
  if (request.stop_requested) {
    curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &request.stop_requested);
  }
  if (request.total_timeout.count() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left.count(), 1)));
  }
  return lists;
}

void log_hop(spdlog::logger& logger, const Hop& hop, std::span<const std::string> secrets) {
  logger.debug("{} {}", hop.method, redact_url(hop.url));
  if (!logger.should_log(spdlog::level::trace)) return;
  for (const auto& h : hop.headers) {
    logger.trace("request header {}: {}", h.name, is_secret_header(h.name) ? "***" : redact_secrets(h.value, secrets));
  }
}

// The error of a request that cannot start: no libcurl, or a header that cannot be sent.
std::optional<std::string> start_problem(CURL* handle, const Request& request) {
  if (handle == nullptr) {
    const auto& loaded = load_curl();
    if (loaded) return "could not create an HTTP handle";
    return fmt::format("{}: {}", loaded.error().message, fmt::join(loaded.error().causes, ": "));
  }
  for (const auto& h : request.headers) {
    if (auto problem = header_problem(h)) return problem;
  }
  return std::nullopt;
}

// Records how the hop ended in `outcome` (status, error, content type) and calls
// `on_response_began` once the final response's head has arrived. Returns the redirect target
// when the response is a redirect to follow.
std::optional<std::string> finish_hop(CURL* handle, CURLcode code, const Transfer& transfer, const char* error_buffer,
                                      const std::function<void()>& on_response_began) {
  Outcome& outcome = *transfer.outcome;
  long status = 0;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  outcome.status = static_cast<int>(status);
  char* location = nullptr;
  curl().easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
  const bool redirected = is_redirect(status) && location != nullptr;
  // Only the whole head of the final response is an answer; a redirect is not one, and
  // neither is a head cut short.
  if (outcome.head_complete && !redirected && !outcome.response_began) {
    outcome.response_began = true;
    if (on_response_began) on_response_began();
  }
  const bool stopped_at_limit = code == CURLE_WRITE_ERROR && outcome.body_cut_short;
  if (transfer.overflowed) {
    outcome.error = fmt::format("the response body is larger than {}", size_text(transfer.keep));
  } else if (code != CURLE_OK && !stopped_at_limit) {
    outcome.error = error_buffer[0] != '\0' ? std::string(error_buffer) : curl().easy_strerror(code);
    // A refused connection, an unknown name or a bad certificate fail before anything is sent;
    // only a connection that broke once the request was on its way ends here.
    outcome.ended_before_answer = !transfer.any_head_byte && (code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR ||
                                                              code == CURLE_SEND_ERROR);
  } else if (!outcome.head_complete) {
    // libcurl accepts a connection closed in the middle of the head; no answer came.
    outcome.error = "connection closed before the response head was complete";
  }
  char* content_type = nullptr;
  curl().easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
  outcome.content_type = content_type != nullptr ? content_type : "";
  if (!redirected || outcome.error) return std::nullopt;
  return std::string(location);
}

// Moves `hop` on to the redirect target `next` of a `status` response from `origin`.
void follow_redirect(Hop& hop, std::string next, const Origin& origin, int status) {
  if (origin_of(next) != origin) {
    // Credentials are for the host they were given for, not for wherever it points us.
    std::erase_if(hop.headers, [](const HttpHeader& h) { return is_secret_header(h.name); });
  }
  if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
    hop.method = "GET";
    hop.body.reset();
    hop.streamed_body = nullptr;
    std::erase_if(hop.headers, [](const HttpHeader& h) { return text::to_lower_ascii(h.name) == "content-type"; });
  }
  hop.url = std::move(next);
}

}  // namespace

Outcome perform(HttpClient& client, const Request& request, const std::function<void()>& on_response_began) {
  const auto logger = log::get("providers");
  CURL* handle = client.impl().handle;
  char* error_buffer = client.impl().error_buffer;
  const auto secrets = request_secrets(request);
  Outcome outcome;
  if (auto problem = start_problem(handle, request)) {
    outcome.error = redact_secrets(std::move(*problem), secrets);
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
  Hop hop{request.url, request.method, request.body, request.headers, request.streamed_body};
  for (int redirects = 0;; ++redirects) {
    // Validate before handing the URL over, so a bad one never reaches a log or the network.
    const auto origin = origin_of(hop.url);
    if (!origin) {
      outcome.error = "invalid URL";
      return outcome;
    }
    Transfer transfer{&outcome, &request, request.keep_body_bytes, request.overflow, request.read_limit_bytes};
    const HopLists lists = prepare_hop(handle, error_buffer, hop, transfer, request, deadline);
    log_hop(*logger, hop, secrets);
    const CURLcode code = curl().easy_perform(handle);
    auto next = finish_hop(handle, code, transfer, error_buffer, on_response_began);
    if (outcome.error) {
      outcome.error = redact_secrets(std::move(*outcome.error), secrets);
      logger->debug("request failed: {}", *outcome.error);
      return outcome;
    }
    logger->debug("response status {} ({} body bytes)", outcome.status, outcome.body_bytes);
    if (!next) return outcome;
    if (redirects == kMaxRedirects) {
      outcome.error = fmt::format("Maximum ({}) redirects followed", kMaxRedirects);
      return outcome;
    }
    follow_redirect(hop, std::move(*next), *origin, outcome.status);
  }
}

}  // namespace transport

}  // namespace zorv::providers
