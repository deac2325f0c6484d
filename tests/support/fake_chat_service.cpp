/*
 * Answers chat-completions POSTs on a test HTTP server. Each request takes the next queued content
 * and usage pair under the mutex, or a default success reply when the queue is empty, and returns
 * it inside a chat.completion body. prompt and model parse the recorded request bodies to read
 * back what was sent.
 */
#include "support/fake_chat_service.h"

namespace zorv::test {

using nlohmann::json;

FakeChatService::FakeChatService(std::optional<TlsFiles> tls) : server_(std::move(tls)) {
  // The pattern accepts any path prefix, so base_url's "/v1" ends up here.
  server_.server().Post(".*/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
    std::string content = "{\"state\":\"success\",\"output\":\"default\"}";
    json usage = {{"prompt_tokens", 12}, {"completion_tokens", 5}, {"total_tokens", 17}};
    {
      std::lock_guard lock(mutex_);
      if (!replies_.empty()) {
        content = replies_.front().first;
        usage = replies_.front().second;
        replies_.pop_front();
      }
    }
    json body = {{"id", "chatcmpl-1"},
                 {"object", "chat.completion"},
                 {"created", 1700000000},
                 {"model", "test-model"},
                 {"choices", json::array({{{"index", 0},
                                           {"message", {{"role", "assistant"}, {"content", content}}},
                                           {"finish_reason", "stop"}}})}};
    // A null usage queued through reply leaves the usage field out of the body.
    if (!usage.is_null()) body["usage"] = usage;
    res.set_content(body.dump(), "application/json");
  });
  server_.start();
}

void FakeChatService::reply(std::string content, json usage) {
  std::lock_guard lock(mutex_);
  replies_.emplace_back(std::move(content), std::move(usage));
}

std::string FakeChatService::prompt(std::size_t index) const {
  // at throws for an index past the recorded requests.
  const auto body = json::parse(requests().at(index).body);
  return body["messages"][0]["content"].get<std::string>();
}

std::string FakeChatService::model(std::size_t index) const {
  return json::parse(requests().at(index).body)["model"].get<std::string>();
}

} // namespace zorv::test
