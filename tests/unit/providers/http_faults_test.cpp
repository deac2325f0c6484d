// Requests that fail on the way end with every thread they started gone: the processing
// indicator's thread, the tool request's worker thread and libcurl's resolver threads.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fake_service.h"
#include "providers/factory.h"
#include "providers/http_tool_request.h"
#include "support/process_watch.h"
#include "support/connect_proxy.h"
#include "support/fault_server.h"
#include "support/test_ca.h"

namespace zorv::providers {
namespace {

// Puts standard error on a new pseudo-terminal for one scope, so that provider requests show
// their indicator (and start its thread).
class StderrOnTerminal {
 public:
  StderrOnTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)), saved_(::dup(STDERR_FILENO)) {
    ::grantpt(master_);
    ::unlockpt(master_);
    // Nobody reads the terminal: its buffer must not fill up and block the indicator.
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    std::fflush(stderr);
    ::dup2(slave, STDERR_FILENO);
    ::close(slave);
  }
  ~StderrOnTerminal() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(master_);
  }
  StderrOnTerminal(const StderrOnTerminal&) = delete;
  StderrOnTerminal& operator=(const StderrOnTerminal&) = delete;

 private:
  int master_;
  int saved_;
};

struct Endpoint {
  const char* name;
  std::string url;
};

TEST(HttpFaults, LeaveNoThreadBehind) {
  test::ScopedEnv env;
  env.clear_proxies().unset("CI");
  const test::TestCa ca;
  env.set("SSL_CERT_FILE", ca.ca_cert().string());
  const std::string head = test::response_head(200, "Content-Type: application/json\r\nContent-Length: 90\r\n");
  test::FaultServer reset_in_head({"HTTP/1.1 200 OK\r\nContent-", test::ConnectionEnd::Reset});
  test::FaultServer reset_in_body({head + "{\"choices\":", test::ConnectionEnd::Reset});
  test::FaultServer short_body({head + "{\"choices\":", test::ConnectionEnd::Close});
  test::FaultServer html_error({test::response_head(502, "Content-Length: 13\r\n") + "<html></html>"});
  test::FaultServer wrong_certificate({"", test::ConnectionEnd::Close}, ca.self_signed("self", {"localhost"}));
  const std::string refused = "localhost:" + std::to_string(test::refused_port());
  const Endpoint endpoints[] = {
      // A host name, so that libcurl's resolver runs.
      {"connection refused", "http://" + refused},
      {"reset in the head", reset_in_head.base_url()},
      {"reset in the body", reset_in_body.base_url()},
      {"body cut short", short_body.base_url()},
      {"HTML error page", html_error.base_url()},
      {"wrong certificate", wrong_certificate.base_url()},
  };

  const std::size_t before = test::thread_count();
  for (const auto& endpoint : endpoints) {
    SCOPED_TRACE(endpoint.name);
    {
      const StderrOnTerminal terminal;
      auto provider = create_provider("openai", "sk-test", endpoint.url + "/v1");
      ASSERT_TRUE(provider.has_value());
      EXPECT_FALSE((*provider)->chat("m", "hi").has_value());
    }
    EXPECT_EQ(test::thread_count(), before);
    ToolHttpRequest request;
    request.url = endpoint.url + "/page";
    (void)run_tool_request("HTTP request failed", request);
    EXPECT_EQ(test::thread_count(), before);
  }
  // Through a proxy that is not there.
  env.set("HTTP_PROXY", "http://" + refused);
  ToolHttpRequest proxied;
  proxied.url = short_body.base_url();
  EXPECT_FALSE(run_tool_request("HTTP request failed", proxied).has_value());
  EXPECT_EQ(test::thread_count(), before);
}

}  // namespace
}  // namespace zorv::providers
