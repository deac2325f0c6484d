#pragma once

// A model service for agent runs: it answers each request with the next scripted step (a text
// or tool calls) in the wire format of the route it was asked on (OpenAI chat completions,
// Anthropic messages or Google generateContent), and records every request.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.h"

namespace zorv::test {

// One tool call the model asks for.
struct ScriptedCall {
  std::string id;
  std::string name;
  nlohmann::json arguments;
  // Google's thoughtSignature beside the call; none when empty.
  std::string signature{};
};

// One answer of the model: tool calls when `calls` is not empty, else `text`.
struct ScriptedStep {
  std::string text;
  std::vector<ScriptedCall> calls;
};

inline ScriptedStep say(std::string text) { return {std::move(text), {}}; }
inline ScriptedStep call(std::string id, std::string name, nlohmann::json arguments) {
  return {{}, {{std::move(id), std::move(name), std::move(arguments)}}};
}
inline ScriptedStep calls(std::vector<ScriptedCall> list) { return {{}, std::move(list)}; }

class ScriptedModel {
 public:
  ScriptedModel() {
    server_.server().Post(".*/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(openai_body(next()).dump(), "application/json");
    });
    server_.server().Post("/v1/messages", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(anthropic_body(next()).dump(), "application/json");
    });
    server_.server().Post(".*:generateContent", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(google_body(next()).dump(), "application/json");
    });
    server_.start();
  }

  // Queues the answers, in order; once they run out, every answer repeats the last one.
  void script(std::vector<ScriptedStep> steps) {
    std::lock_guard lock(mutex_);
    for (auto& step : steps) steps_.push_back(std::move(step));
  }

  std::string base_url() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The parsed body of request `index`.
  nlohmann::json request(std::size_t index) const { return nlohmann::json::parse(requests().at(index).body); }

 private:
  ScriptedStep next() {
    std::lock_guard lock(mutex_);
    if (steps_.empty()) return say(R"({"state":"success","output":"script ended"})");
    ScriptedStep step = steps_.front();
    if (steps_.size() > 1) steps_.pop_front();
    return step;
  }

  static nlohmann::json openai_body(const ScriptedStep& step) {
    nlohmann::json message = {{"role", "assistant"}, {"content", nullptr}};
    if (step.calls.empty()) {
      message["content"] = step.text;
    } else {
      nlohmann::json tool_calls = nlohmann::json::array();
      for (const auto& c : step.calls) {
        tool_calls.push_back({{"id", c.id},
                              {"type", "function"},
                              {"function", {{"name", c.name}, {"arguments", c.arguments.dump()}}}});
      }
      message["tool_calls"] = tool_calls;
    }
    return {{"id", "chatcmpl-1"},
            {"object", "chat.completion"},
            {"model", "test-model"},
            {"choices", nlohmann::json::array({{{"index", 0},
                                                {"message", message},
                                                {"finish_reason", step.calls.empty() ? "stop" : "tool_calls"}}})},
            {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 3}}}};
  }

  static nlohmann::json anthropic_body(const ScriptedStep& step) {
    nlohmann::json content = nlohmann::json::array();
    if (step.calls.empty()) content.push_back({{"type", "text"}, {"text", step.text}});
    for (const auto& c : step.calls) {
      content.push_back({{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", c.arguments}});
    }
    return {{"id", "msg_1"},
            {"type", "message"},
            {"role", "assistant"},
            {"content", content},
            {"stop_reason", step.calls.empty() ? "end_turn" : "tool_use"},
            {"usage", {{"input_tokens", 10}, {"output_tokens", 3}}}};
  }

  static nlohmann::json google_body(const ScriptedStep& step) {
    nlohmann::json parts = nlohmann::json::array();
    if (step.calls.empty()) parts.push_back({{"text", step.text}});
    for (const auto& c : step.calls) {
      nlohmann::json part = {{"functionCall", {{"name", c.name}, {"args", c.arguments}}}};
      if (!c.signature.empty()) part["thoughtSignature"] = c.signature;
      parts.push_back(std::move(part));
    }
    return {{"candidates", nlohmann::json::array({{{"content", {{"parts", parts}, {"role", "model"}}},
                                                   {"finishReason", "STOP"}}})},
            {"usageMetadata", {{"promptTokenCount", 10}, {"candidatesTokenCount", 3}}}};
  }

  TestHttpServer server_;
  std::mutex mutex_;
  std::deque<ScriptedStep> steps_;
};

}  // namespace zorv::test
