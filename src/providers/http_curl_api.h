#pragma once

// libcurl, opened when the first HTTP request is made rather than at start-up: it pulls in
// dozens of libraries (TLS, HTTP/2, SSH, LDAP, Kerberos) that most invocations never need.
// Internal to the provider layer's HTTP execution.

#include <curl/curl.h>

#include "util/error.h"

namespace zorv::providers::transport {

// The libcurl functions the HTTP execution calls.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_free) free = nullptr;
};

// libcurl, loaded and globally initialised on the first call; why it could not be loaded
// otherwise. Call it before starting threads that use libcurl.
const Result<CurlApi>& load_curl();

// The loaded libcurl; only valid after `load_curl()` succeeded.
const CurlApi& curl();

}  // namespace zorv::providers::transport
