#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.h"

namespace zorv::test {

// A chat-completions service that answers each request with the next queued reply text (a
// fixed success reply when the queue is empty) and records what it received.
class FakeChatService {
public:
  explicit FakeChatService(std::optional<TlsFiles> tls = std::nullopt);

  // Queues the assistant text of a coming reply, with the token usage to report (null for none).
  void reply(std::string content,
             nlohmann::json usage = nlohmann::json{{"prompt_tokens", 12}, {"completion_tokens", 5}});

  // The URL a profile's `provider_base_url` should name.
  std::string base_url() const { return server_.base_url() + "/v1"; }
  int port() const { return server_.port(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The text of the first message of request `index`.
  std::string prompt(std::size_t index = 0) const;
  // The model request `index` named.
  std::string model(std::size_t index = 0) const;

private:
  TestHttpServer server_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, nlohmann::json>> replies_;
};

} // namespace zorv::test
