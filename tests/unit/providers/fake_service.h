#pragma once

// A stand-in for a model service: a local HTTP(S) server answering every POST with a set reply,
// plus a fixture that isolates the process-wide usage totals and the proxy variables.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include "support/http_server.h"
#include "support/refused_port.h"
#include "support/scoped_env.h"
#include "util/usage.h"

namespace zorv::test {

class FakeService {
 public:
  explicit FakeService(std::optional<TlsFiles> tls = std::nullopt) : server_(std::move(tls)) {
    server_.server().Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, content_type_.c_str());
    });
    server_.start();
  }

  // The reply every request gets from now on.
  void reply(int status, std::string body, std::string content_type = "application/json") {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
  }

  std::string url(const std::string& path = "") const { return server_.base_url() + path; }
  int port() const { return server_.port(); }
  TestHttpServer& server() { return server_; }

  // The one request received; fails the test when there was not exactly one.
  RecordedRequest only_request() const {
    const auto all = server_.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest{} : all.front();
  }

 private:
  TestHttpServer server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string content_type_ = "application/json";
};

// Starts each test with zero usage totals, no proxy variables and CI set (no indicator output).
class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.clear_proxies().set("CI", "1");
    usage::reset_usage();
  }
  ScopedEnv env_;
};

// The headers of `request` named `name`, in order (any letter case).
inline std::vector<std::string> header_values(const RecordedRequest& request, const std::string& name) {
  std::vector<std::string> values;
  const auto [first, last] = request.headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

}  // namespace zorv::test

#include "providers/provider.h"

namespace zorv::test {

// A reply or error in one line, so tables of cases can state what they expect:
// "text:<text>", "calls:<id>|<name>|<arguments>[|<signature>];..." or "error:<message>".
inline std::string describe(const Result<providers::ProviderReply>& reply) {
  if (!reply) return "error:" + reply.error().message;
  if (reply->is_text()) return "text:" + reply->text();
  std::string out = "calls:";
  for (const auto& call : reply->tool_calls()) {
    out += call.id + "|" + call.name + "|" + call.arguments;
    if (!call.signature.empty()) out += "|" + call.signature;
    out += ";";
  }
  return out;
}

}  // namespace zorv::test
