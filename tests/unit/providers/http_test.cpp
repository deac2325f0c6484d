#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_service.h"
#include "providers/factory.h"
#include "providers/http_client.h"
#include "providers/http_tool_request.h"
#include "providers/processing_indicator.h"
#include "support/process_watch.h"
#include "support/connect_proxy.h"
#include "support/temp_home.h"
#include "support/test_ca.h"
#include "util/interrupt.h"
#include "util/log.h"

namespace zorv::providers {
namespace {

using test::FakeService;
using test::header_values;
using test::TestHttpServer;

constexpr const char* kReply = R"({"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}]})";

// Points file descriptor `fd` somewhere else for one scope.
class FdRedirect {
 public:
  FdRedirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) {
    std::fflush(nullptr);
    ::dup2(target, fd);
  }
  ~FdRedirect() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

// Everything written to the descriptor `fd` while `action` runs.
template <class F>
std::string captured(int fd, F&& action) {
  test::TempDir dir;
  const auto path = dir.path() / "captured";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  {
    FdRedirect redirect(fd, file);
    action();
  }
  ::close(file);
  return test::read_file(path);
}

std::unique_ptr<Provider> openai_at(const std::string& base, const std::string& key = "sk-secret-0042") {
  auto made = create_provider("openai", key, base);
  EXPECT_TRUE(made.has_value());
  return made ? std::move(*made) : nullptr;
}

class HttpsTest : public test::ProviderTest {
 protected:
  static void SetUpTestSuite() { ca_ = new test::TestCa(); }
  static void TearDownTestSuite() { delete ca_; }
  static test::TestCa* ca_;
};
test::TestCa* HttpsTest::ca_ = nullptr;

TEST_F(HttpsTest, TrustsTheCaFromSslCertFileAndRefusesOtherCertificates) {
  const struct {
    const char* label;
    test::TlsFiles files;
    bool trusted;
  } cases[] = {
      {"issued by the test CA", ca_->issue("good", {"localhost"}), true},
      {"self-signed", ca_->self_signed("self", {"localhost"}), false},
      {"issued for another name", ca_->issue("other", {"other.example"}, {"10.9.8.7"}), false},
  };
  env_.set("SSL_CERT_FILE", ca_->ca_cert().string());
  for (const auto& c : cases) {
    usage::reset_usage();
    FakeService service(c.files);
    service.reply(200, kReply);
    const auto reply = openai_at("https://localhost:" + std::to_string(service.port()) + "/v1")->chat("m", "hi");
    EXPECT_EQ(reply.has_value(), c.trusted) << c.label;
    EXPECT_EQ(service.server().requests().size(), c.trusted ? 1u : 0u) << c.label;
    EXPECT_EQ(usage::usage_snapshot().api_calls, c.trusted ? 1u : 0u) << c.label;
    if (!c.trusted && !reply) {
      EXPECT_EQ(reply.error().message, "Failed to send request to 'openai' provider") << c.label;
      ASSERT_EQ(reply.error().causes.size(), 1u);
    }
  }
}

TEST_F(HttpsTest, ProxiesFromTheEnvironment) {
  FakeService tls_service(ca_->issue("proxied", {"localhost"}));
  FakeService plain_service;
  tls_service.reply(200, kReply);
  plain_service.reply(200, kReply);
  env_.set("SSL_CERT_FILE", ca_->ca_cert().string());
  const std::string https_url = "https://localhost:" + std::to_string(tls_service.port()) + "/v1";
  const std::string http_url = plain_service.url("/v1");

  const struct {
    std::vector<std::pair<const char*, const char*>> vars;  // "PROXY" stands for the proxy URL
    bool https;
    bool via_proxy;
  } cases[] = {
      {{{"HTTPS_PROXY", "PROXY"}}, true, true},
      {{{"https_proxy", "PROXY"}}, true, true},
      {{{"ALL_PROXY", "PROXY"}}, true, true},
      {{{"all_proxy", "PROXY"}}, false, true},
      {{{"HTTP_PROXY", "PROXY"}}, false, true},
      {{{"http_proxy", "PROXY"}}, false, true},
      {{{"HTTP_PROXY", "PROXY"}}, true, false},
      {{{"HTTPS_PROXY", "PROXY"}}, false, false},
      {{{"HTTPS_PROXY", "PROXY"}, {"NO_PROXY", "localhost"}}, true, false},
      {{{"HTTP_PROXY", "PROXY"}, {"no_proxy", "example.com,127.0.0.1"}}, false, false},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.clear_proxies();
    test::ConnectProxy proxy;
    std::string label;
    for (const auto& [name, value] : c.vars) {
      env.set(name, std::string(value) == "PROXY" ? proxy.url() : value);
      label += std::string(name) + "=" + value + " ";
    }
    label += c.https ? "https" : "http";
    const auto reply = openai_at(c.https ? https_url : http_url)->chat("m", "hi");
    ASSERT_TRUE(reply.has_value()) << label << ": " << reply.error().message;
    const auto heads = proxy.heads();
    EXPECT_EQ(heads.size(), c.via_proxy ? 1u : 0u) << label;
    if (!heads.empty()) {
      const std::string expected_start = c.https ? "CONNECT localhost:" : "POST http://127.0.0.1:";
      EXPECT_TRUE(heads[0].starts_with(expected_start)) << label << ": " << heads[0];
    }
  }
}

TEST_F(HttpsTest, SendsOnlyTheNamedHeaders) {
  FakeService service;
  service.reply(200, kReply);
  ASSERT_TRUE(openai_at(service.url("/v1"))->chat("m", "hi").has_value());
  std::vector<std::string> names;
  for (const auto& [name, value] : service.only_request().headers) {
    if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Content-Length", "Content-Type", "Host"}));
}

TEST_F(HttpsTest, FollowsRedirectsWithoutCarryingKeysToOtherHosts) {
  TestHttpServer other;
  other.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kReply, "application/json");
  });
  other.start();
  TestHttpServer origin;
  const std::string other_url = other.base_url();
  origin.server().Post("/old/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.status = 308;
    res.set_header("Location", "/v1/chat/completions");
  });
  origin.server().Post("/v1/chat/completions", [other_url](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", other_url + "/v1/chat/completions");
  });
  const auto loop = [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/loop/chat/completions");
  };
  origin.server().Post("/loop/chat/completions", loop);
  origin.server().Get("/loop/chat/completions", loop);
  origin.start();

  const auto reply = openai_at(origin.base_url() + "/old")->chat("m", "hi");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(*reply, "ok");
  const auto hops = origin.requests();
  ASSERT_EQ(hops.size(), 2u);
  for (const auto& hop : hops) {
    EXPECT_EQ(header_values(hop, "Authorization"), std::vector<std::string>{"Bearer sk-secret-0042"});
  }
  const auto last = other.requests();
  ASSERT_EQ(last.size(), 1u);
  // 307 and 308 keep the method and body; the key stays with its host.
  EXPECT_EQ(last[0].method, "POST");
  EXPECT_EQ(last[0].body, hops[0].body);
  EXPECT_TRUE(header_values(last[0], "Authorization").empty());
  EXPECT_EQ(usage::usage_snapshot().api_calls, 1u);

  auto anthropic = create_provider("anthropic", "sk-ant-secret", origin.base_url() + "/v1/chat/completions");
  ASSERT_TRUE(anthropic.has_value());
  // Only where the key went matters here, not what came back.
  (void)(*anthropic)->chat_with_tools("m", std::span<const ChatMessage>{}, {});
  const auto after = other.requests();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(header_values(after[1], "x-api-key").empty());
  EXPECT_EQ(header_values(after[1], "anthropic-version"), std::vector<std::string>{"2023-06-01"});

  usage::reset_usage();
  const auto looping = openai_at(origin.base_url() + "/loop")->chat("m", "hi");
  ASSERT_FALSE(looping.has_value());
  EXPECT_EQ(looping.error().message, "Failed to send request to 'openai' provider");
  // The first request and ten redirects, then it stops; no answer came, so nothing counts.
  EXPECT_EQ(origin.requests().size(), 2u + 1u + 11u);
  EXPECT_EQ(usage::usage_snapshot().api_calls, 0u);
}

// Only the head of the final response counts as an answer: a redirect that leads nowhere is a
// request that failed to send.
TEST_F(HttpsTest, RedirectToARefusedConnectionIsNotCounted) {
  TestHttpServer origin;
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/v1/chat/completions";
  origin.server().Post("/v1/chat/completions", [nowhere](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", nowhere);
  });
  origin.start();
  const auto reply = openai_at(origin.base_url() + "/v1")->chat("m", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Failed to send request to 'openai' provider");
  EXPECT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(usage::usage_snapshot().api_calls, 0u);
}

// A broken or hostile service cannot make zorv hold an endless reply: past the cap the request
// fails, after the call has counted.
TEST_F(HttpsTest, ResponseBodiesLargerThanTheCapFail) {
  FakeService service;
  const std::string padding(kMaxProviderResponseBytes, 'x');
  service.reply(200, R"({"choices":[{"message":{"content":")" + padding + R"("}}]})");
  const auto reply = openai_at(service.url("/v1"))->chat("m", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Failed to parse openai API response");
  EXPECT_EQ(reply.error().causes, std::vector<std::string>{"the response body is larger than 32 MiB"});
  EXPECT_EQ(usage::usage_snapshot().api_calls, 1u);

  // Just under the cap is read whole.
  const std::string wrapper_start = R"({"choices":[{"message":{"content":")", wrapper_end = R"("}}]})";
  service.reply(200, wrapper_start + padding.substr(wrapper_start.size() + wrapper_end.size()) + wrapper_end);
  const auto whole = openai_at(service.url("/v1"))->chat("m", "hi");
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(whole->size(), kMaxProviderResponseBytes - wrapper_start.size() - wrapper_end.size());
}

TEST_F(HttpsTest, ErrorBodiesAreDecodedByTheirCharset) {
  FakeService service;
  auto provider = openai_at(service.url("/v1"));
  const struct {
    const char* body;
    const char* content_type;
    const char* expected;
  } cases[] = {
      {"Fehler: \xFC"
       "berlastet",
       "text/plain; charset=ISO-8859-1", "openai API error: Fehler: \xC3\xBC"
                                         "berlastet"},
      {"bad \xFF byte", "text/plain", "openai API error: bad \xEF\xBF\xBD byte"},
      // An alias of UTF-8 that the system converter reads, which lets the obsolete five-byte form through.
      {"old \xF8\x88\x80\x80\x80 form", "text/plain; charset=\"utf-8 \"",
       "openai API error: old \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD form"},
      {"", "text/plain", "openai API error: "},
  };
  for (const auto& c : cases) {
    service.reply(503, c.body, c.content_type);
    const auto reply = provider->chat("m", "hi");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, c.expected);
  }
}

// Answers one connection with `reply` as raw bytes, after reading the whole request, then closes it.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply) : listen_fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      std::string request;
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        request.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = request.find("\r\n\r\n");
        const std::size_t length_at = request.find("Content-Length: ");
        if (end != std::string::npos && length_at != std::string::npos &&
            request.size() >= end + 4 + std::stoul(request.substr(length_at + 16))) {
          break;
        }
      }
      (void)!::write(fd, reply.data(), reply.size());
      ::close(fd);
    });
  }
  ~RawReplyServer() {
    thread_.join();
    ::close(listen_fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_fd_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpsTest, OnlyAWholeFinalResponseHeadCountsAsAnAnswer) {
  for (const char* reply : {"HTTP/1.1 200 OK\r\nContent-Type: appl", "HTTP/1.1 100 Continue\r\n\r\n"}) {
    usage::reset_usage();
    RawReplyServer server(reply);
    const auto result = openai_at(server.url() + "/v1")->chat("m", "hi");
    ASSERT_FALSE(result.has_value()) << reply;
    EXPECT_EQ(result.error().message, "Failed to send request to 'openai' provider") << reply;
    EXPECT_EQ(usage::usage_snapshot().api_calls, 0u) << reply;
  }
}

// Runs one slow provider request with standard error on a new pseudo-terminal; returns what
// reached the terminal.
std::string request_on_terminal(const std::string& base) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ::grantpt(master);
  ::unlockpt(master);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  {
    FdRedirect redirect(STDERR_FILENO, slave);
    EXPECT_TRUE(openai_at(base)->chat("m", "hi").has_value());
  }
  ::close(slave);
  std::string out;
  char buffer[4096];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  return out;
}

TEST(ProcessingIndicator, AnimatesOnATerminalAndErasesItself) {
  test::ScopedEnv env;
  env.clear_proxies().unset("CI");
  TestHttpServer slow;
  slow.server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    res.set_content(kReply, "application/json");
  });
  slow.start();
  const auto start = std::chrono::steady_clock::now();
  const std::string out = request_on_terminal(slow.base_url() + "/v1");
  // A loaded machine may stretch the request; the frames must still come no faster than 10 a second.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  const std::string erase = "\r" + std::string(19, ' ') + "\r";
  ASSERT_TRUE(out.ends_with(erase)) << out;
  const std::string frames = out.substr(0, out.size() - erase.size());
  const char cycle[] = {'|', '/', '-', '\\'};
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < frames.size(); pos += 20, ++count) {
    EXPECT_EQ(frames.substr(pos, 20), std::string("\r[zorv] processing ") + cycle[count % 4]) << out;
  }
  EXPECT_GE(count, 4u) << out;
  EXPECT_LE(count, static_cast<std::size_t>(elapsed.count() / 100 + 1)) << out;
}

// Once an interrupt has blanked the indicator line on its way out, the indicator thread must
// not draw it again in the moments before the process ends.
TEST(ProcessingIndicator, NothingIsDrawnAfterAnInterruptErasedTheLine) {
  test::ScopedEnv env;
  env.unset("CI");
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ::grantpt(master);
  ::unlockpt(master);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(slave, STDERR_FILENO);
    ProcessingIndicator indicator = start_indicator();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    interrupt::erase_transient_line_for_exit();
    // The handler ends the process here; stretching that moment shows what the thread does.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    ::_exit(0);
  }
  ::close(slave);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(out.starts_with("\r[zorv] processing |")) << out;
  EXPECT_TRUE(out.ends_with("\r" + std::string(19, ' ') + "\r")) << out;
}

TEST(ProcessingIndicator, SilentWhenCiIsSetOrStandardErrorIsNoTerminal) {
  test::ScopedEnv env;
  env.clear_proxies();
  TestHttpServer slow;
  slow.server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    res.set_content(kReply, "application/json");
  });
  slow.start();
  const std::string base = slow.base_url() + "/v1";

  env.set("CI", "");
  EXPECT_EQ(request_on_terminal(base), "");
  env.unset("CI");
  EXPECT_EQ(captured(STDERR_FILENO, [&] { EXPECT_TRUE(openai_at(base)->chat("m", "hi").has_value()); }), "");
}

TEST_F(HttpsTest, KeysNeverReachTheLogOrErrors) {
  FakeService service;
  service.reply(200, kReply);
  const std::vector<std::pair<std::string, std::string>> providers = {
      {"openai", "sk-live-SECRET-1"}, {"anthropic", "sk-ant-SECRET-2"}, {"google", "AIza-SECRET-3"}};
  const std::string log = captured(STDOUT_FILENO, [&] {
    log::setup({.verbosity = 3, .color = false});
    for (const auto& [name, key] : providers) {
      auto made = create_provider(name, key, service.url("/x/chat/completions"));
      ASSERT_TRUE(made.has_value());
      (void)(*made)->chat("m", "hi");
      auto refused = create_provider(name, key, "http://127.0.0.1:" + std::to_string(test::refused_port()));
      const auto failed = (*refused)->chat("m", "hi");
      ASSERT_FALSE(failed.has_value());
      for (const auto& cause : failed.error().causes) EXPECT_EQ(cause.find("SECRET"), std::string::npos) << cause;
    }
    // A key that cannot stand in a header fails before anything is sent, without quoting it.
    for (const char* bad_key : {"sk-a\nb-SECRET-4", "sk-a\x7f" "b-SECRET-5", "sk-a\x01" "b-SECRET-6"}) {
      auto broken = create_provider("openai", bad_key, service.url("/v1"));
      const auto refused = (*broken)->chat("m", "hi");
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().message, "Failed to send request to 'openai' provider");
      ASSERT_EQ(refused.error().causes.size(), 1u);
      EXPECT_EQ(refused.error().causes[0].find("SECRET"), std::string::npos) << refused.error().causes[0];
    }
    log::get("providers")->flush();
    log::setup({.verbosity = 0, .color = false});
  });
  EXPECT_NE(log.find("POST"), std::string::npos) << log;
  EXPECT_NE(log.find("key=***"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_EQ(service.server().requests().size(), 3u);
}

// A service that echoes the request in its error reply must not make zorv print the key, nor
// the proxy credentials a forwarding proxy passed along.
TEST_F(HttpsTest, EchoedCredentialsAreRedactedFromErrors) {
  TestHttpServer echo;
  echo.server().Post(".*", [](const httplib::Request& req, httplib::Response& res) {
    std::string text = "rejected " + req.target + "\n";
    for (const auto& [name, value] : req.headers) text += name + ": " + value + "\n";
    res.status = 401;
    res.set_content(text, "text/plain");
  });
  echo.start();
  test::ConnectProxy proxy;
  const std::string proxy_with_login = "http://zorv-user:proxy-SECRET-pw@127.0.0.1:" + std::to_string(proxy.port());
  const std::string login_base64 = "em9ydi11c2VyOnByb3h5LVNFQ1JFVC1wdw==";
  const struct {
    const char* provider;
    const char* key;
    bool via_proxy;
  } cases[] = {
      {"openai", "sk-live-SECRET-1", false},
      {"anthropic", "sk-ant-SECRET-2", false},
      {"google", "AIza-SECRET-3", false},
      {"openai", "sk-live-SECRET-4", true},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.clear_proxies();
    if (c.via_proxy) env.set("HTTP_PROXY", proxy_with_login);
    auto made = create_provider(c.provider, c.key, echo.base_url() + "/v1/chat/completions");
    ASSERT_TRUE(made.has_value());
    const auto reply = (*made)->chat("m", "hi");
    ASSERT_FALSE(reply.has_value());
    const std::string& message = reply.error().message;
    EXPECT_NE(message.find("rejected /v1"), std::string::npos) << message;
    EXPECT_NE(message.find("***"), std::string::npos) << message;
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
    EXPECT_EQ(message.find(login_base64), std::string::npos) << message;
  }
  EXPECT_EQ(proxy.heads().size(), 1u);
}

// Tool requests
// Tool requests

class ToolRequestTest : public test::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("caf\xE9 cr\xE8me", "text/html; charset=iso-8859-1");
    });
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such page", "text/plain");
    });
    server.server().Get("/odd", [](const httplib::Request&, httplib::Response& res) {
      res.status = 599;
      res.set_content("?", "text/plain");
    });
    // Promises 100 bytes, sends 3 and closes the connection.
    server.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content_provider(100, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0) sink.write("abc", 3);
        return offset == 0;
      });
    });
    server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "/page");
    });
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "text/plain");
    });
    server.server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kDefaultToolBodyBytes + 1000, 'x'), "text/plain");
    });
    server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    server.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.set_content("late", "text/plain");
    });
    server.start();
  }
  void TearDown() override { release = true; }

  std::atomic<bool> release{false};
  TestHttpServer server;
};

ToolHttpRequest tool_request(std::string method, std::string url, std::vector<HttpHeader> headers = {},
                             std::optional<std::string> body = {}, bool fail_on_error_status = false) {
  ToolHttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.fail_on_error_status = fail_on_error_status;
  return request;
}

std::string describe(const Result<ToolHttpResponse>& r) {
  if (!r) return "error:" + r.error().message;
  return std::to_string(r->status) + " " + r->reason + "|" + r->body;
}

TEST_F(ToolRequestTest, ReturnsStatusReasonAndDecodedBody) {
  const std::string base = server.base_url();
  const struct {
    ToolHttpRequest request;
    const char* label;
    const char* expected;
  } cases[] = {
      {tool_request("GET", base + "/page"), "HTTP request failed", "200 OK|caf\xC3\xA9 cr\xC3\xA8me"},
      {tool_request("GET", base + "/moved"), "HTTP request failed", "200 OK|caf\xC3\xA9 cr\xC3\xA8me"},
      {tool_request("GET", base + "/missing"), "HTTP request failed", "404 Not Found|no such page"},
      {tool_request("GET", base + "/odd"), "HTTP request failed", "599 |?"},
      {tool_request("GET", base + "/missing", {}, {}, true), "Web search failed", "error:Web search failed: HTTP 404 Not Found"},
      {tool_request("GET", base + "/odd", {}, {}, true), "Web search failed",
       "error:Web search failed: HTTP 599 <unknown status code>"},
      // The status decides before the broken body is read.
      {tool_request("GET", base + "/cut", {}, {}, true), "Web search failed",
       "error:Web search failed: HTTP 404 Not Found"},
      {tool_request("POST", base + "/echo", {}, "q=zorv+tool", true), "Web search fallback failed",
       "200 OK|q=zorv+tool"},
      {tool_request("GET", "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/"), "Web fetch failed",
       "error:Web fetch failed: "},
      {tool_request("GET", "ftp://127.0.0.1/file"), "HTTP request failed", "error:HTTP request failed: "},
  };
  for (const auto& c : cases) {
    const std::string got = describe(run_tool_request(c.label, c.request));
    EXPECT_TRUE(got.starts_with(c.expected)) << c.request.url << "\n  got: " << got;
  }
}

TEST_F(ToolRequestTest, SendsOnlyTheGivenHeadersAndKeepsABoundedBody) {
  const auto request = tool_request("POST", server.base_url() + "/echo",
                                    {{"User-Agent", "zorv/0.1 (web_fetch tool)"}, {"X-Empty", ""}}, "raw body");
  {
    // A forwarding proxy shows the request head exactly as it went out.
    test::ConnectProxy proxy;
    test::ScopedEnv env;
    env.set("HTTP_PROXY", proxy.url());
    const auto echoed = run_tool_request("HTTP request failed", request);
    ASSERT_TRUE(echoed.has_value()) << echoed.error().message;
    EXPECT_EQ(echoed->body, "raw body");
    ASSERT_EQ(proxy.heads().size(), 1u);
    const std::string head = proxy.heads()[0];
    const std::string expected_start = "POST " + server.base_url() + "/echo HTTP/1.1\r\nHost: 127.0.0.1:" +
                                       std::to_string(server.port()) + "\r\n";
    EXPECT_TRUE(head.starts_with(expected_start)) << head;
    const std::string rest = head.substr(head.find("\r\n", expected_start.size() - 2) + 2);
    EXPECT_EQ(rest, "User-Agent: zorv/0.1 (web_fetch tool)\r\nX-Empty:\r\nContent-Length: 8\r\n\r\n") << head;
  }

  // Without a smaller limit of its own, a tool keeps at most the default cap of a body.
  const auto huge = run_tool_request("HTTP request failed", tool_request("GET", server.base_url() + "/huge"));
  ASSERT_TRUE(huge.has_value()) << huge.error().message;
  EXPECT_EQ(huge->body.size(), kDefaultToolBodyBytes);
  EXPECT_EQ(huge->body_bytes, kDefaultToolBodyBytes + 1000);

  auto big = tool_request("GET", server.base_url() + "/big");
  big.keep_body_bytes = 1000;
  const auto bounded = run_tool_request("HTTP request failed", big);
  ASSERT_TRUE(bounded.has_value());
  EXPECT_EQ(bounded->body, std::string(1000, 'x'));
  EXPECT_EQ(bounded->body_bytes, 100000u);
  EXPECT_FALSE(bounded->body_cut_short);

  // Reading stops past the limit; a body of exactly the limit is whole.
  for (const std::size_t limit : {5000u, 99999u, 100000u}) {
    big.read_limit_bytes = limit;
    const auto stopped = run_tool_request("HTTP request failed", big);
    ASSERT_TRUE(stopped.has_value()) << limit << ": " << stopped.error().message;
    EXPECT_EQ(stopped->status, 200);
    EXPECT_EQ(stopped->body, std::string(1000, 'x'));
    EXPECT_EQ(stopped->body_bytes, limit);
    EXPECT_EQ(stopped->body_cut_short, limit < 100000u) << limit;
  }

  const auto bad_header = run_tool_request(
      "HTTP request failed", tool_request("GET", server.base_url() + "/page", {{"X-Injected", "a\r\nHost: evil"}}));
  ASSERT_FALSE(bad_header.has_value());
  EXPECT_TRUE(bad_header.error().message.starts_with("HTTP request failed: ")) << bad_header.error().message;
}

TEST_F(ToolRequestTest, GivesUpAfterThirtySeconds) {
  const std::size_t threads = test::thread_count();
  const auto start = std::chrono::steady_clock::now();
  const auto result = run_tool_request("HTTP request failed", tool_request("GET", server.base_url() + "/slow"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The worker thread is gone with its request.
  EXPECT_EQ(test::thread_count(), threads);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("HTTP request failed: ")) << result.error().message;
  EXPECT_NE(result.error().message.find("timed out"), std::string::npos) << result.error().message;
  EXPECT_GE(elapsed, std::chrono::seconds(29));
  EXPECT_LT(elapsed, std::chrono::seconds(40));
}

}  // namespace
}  // namespace zorv::providers
