#pragma once

// Sending one provider request again while its service is busy; internal to the provider
// sources.

#include <chrono>
#include <optional>

#include "providers/http_client.h"
#include "providers/http_transport.h"

namespace zorv::providers {

// How a request ended after its retries.
struct RetriedOutcome {
  // The last attempt's outcome.
  transport::Outcome outcome;
  // Set when the service asked for a wait longer than zorv gives it, which ended the retries.
  std::optional<std::chrono::seconds> refused_wait;
};

// Performs `request` on `client` with the processing indicator shown, and again after a wait
// while the service answers busy or the connection ends before an answer, as
// `retry_settings()` allows. Every attempt whose response began counts as an API call.
RetriedOutcome perform_with_retries(HttpClient& client, const transport::Request& request);

}  // namespace zorv::providers
