/*
 * Opens libcurl at run time and binds the functions the HTTP code uses. The result is cached in a
 * function-local static, so the library is opened, bound and globally initialised once, and C++
 * static initialisation serialises the first concurrent calls. `curl()` dereferences that cached
 * result without checking it.
 */
#include "providers/http_curl_api.h"

#include "util/dynamic_library.h"

namespace zorv::providers::transport {

namespace {

Result<CurlApi> open_curl() {
  // The library names are tried in the order listed.
  auto library = DynamicLibrary::open({"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so"});
  if (!library) return std::unexpected(library.error());
  CurlApi api;
  for (auto bound : {library->bind(api.global_init, "curl_global_init"),
                     library->bind(api.easy_init, "curl_easy_init"),
                     library->bind(api.easy_cleanup, "curl_easy_cleanup"),
                     library->bind(api.easy_reset, "curl_easy_reset"),
                     library->bind(api.easy_setopt, "curl_easy_setopt"),
                     library->bind(api.easy_perform, "curl_easy_perform"),
                     library->bind(api.easy_getinfo, "curl_easy_getinfo"),
                     library->bind(api.easy_strerror, "curl_easy_strerror"),
                     library->bind(api.slist_append, "curl_slist_append"),
                     library->bind(api.slist_free_all, "curl_slist_free_all"),
                     library->bind(api.url, "curl_url"),
                     library->bind(api.url_cleanup, "curl_url_cleanup"),
                     library->bind(api.url_set, "curl_url_set"),
                     library->bind(api.url_get, "curl_url_get"),
                     library->bind(api.free, "curl_free")}) {
    // The first symbol that cannot be bound fails the whole load. That failure is cached and
    // returned on every later call.
    if (!bound) return std::unexpected(bound.error());
  }
  // Global initialisation runs once, inside the static's initialiser.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("Failed to initialise libcurl");
  return api;
}

}  // namespace

const Result<CurlApi>& load_curl() {
  static const Result<CurlApi> api = open_curl();
  return api;
}

// Dereferencing a failed `Result` here is invalid, so callers must first see `load_curl()`
// succeed.
const CurlApi& curl() { return *load_curl(); }

}  // namespace zorv::providers::transport
