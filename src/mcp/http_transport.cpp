// MCP's Streamable HTTP transport, as the client sees it:
// - Every message is a POST of its JSON to the server's one URL, with "Content-Type:
//   application/json" and "Accept: application/json, text/event-stream".
// - A notification or a response is answered 202 with no body. A request is answered either
//   with one JSON body (the reply) or with an event stream that may carry the server's own
//   requests and notifications before it ends with the reply.
// - A server may give a session id in the `Mcp-Session-Id` header of its answer to `initialize`;
//   every later request carries it, and a 404 to a request that carries it means the server
//   ended the session. Closing sends a DELETE with it.
// - Once the handshake has agreed on a revision, every request carries `MCP-Protocol-Version`.
// - Dropping a connection does not cancel a request; `notifications/cancelled` does.
// - A stream that ends before its reply, after events with ids, is picked up again with a GET
//   carrying `Last-Event-ID`, after the wait the server named in `retry`.
// Not used: the GET stream for messages outside any request (zorv offers nothing a server
// would ask for unprompted).
// Each POST runs on a worker thread of its own, so that receive() waits on a queue with its
// deadline while any number of answers stream in, and a reply to a ping can go out while the
// stream of a tool call is still open; the shared libcurl exchange (proxies, TLS trust,
// redirects, redaction) stays as it is.

#include "mcp/http_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/http_answer.h"
#include "providers/http_client.h"
#include "providers/http_curl_api.h"
#include "providers/http_text.h"
#include "providers/http_transport.h"
#include "util/env.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::mcp {

namespace {

using providers::HttpClient;
using providers::HttpHeader;
namespace http = providers::transport;

// A DELETE, or a notification still going out, that the server does not take quickly is not
// worth waiting for at the end.
constexpr std::chrono::seconds kCloseLimit{2};
// A notification or a response is answered at once, with a status and no body.
constexpr std::chrono::seconds kShortExchangeLimit{30};
// The interrupt handler gives a note about a second to be read before it ends the process.
constexpr std::chrono::milliseconds kInterruptNoteLimit{900};
// How long to wait before picking up a stream the server ended early, unless it says.
constexpr std::chrono::milliseconds kDefaultResumeWait{1000};
constexpr std::chrono::milliseconds kLongestResumeWait{10000};
constexpr int kMostResumes = 1000;
// JSON-RPC's code for an internal error: how a request that failed on the way is answered.
constexpr int kInternalErrorCode = -32603;

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";

// A session id may hold only visible ASCII characters.
bool is_valid_session_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// What the queue hands to receive(): a message or an error.
struct Delivery {
  Incoming message;
  std::optional<std::string> error;
};

// One POST and what came back for it.
struct Exchange {
  std::thread worker;
  std::atomic<bool> stop{false};
  bool done = false; // guarded by the transport's mutex
  // The id of the request it carries; null for a notification or a response.
  nlohmann::json request_id;
  // The notifications and responses sent before it, which the server must see first.
  std::vector<std::shared_ptr<Exchange>> after;
};

class HttpTransport final : public Transport {
public:
  HttpTransport(std::string url, std::optional<std::string> token)
      : url_(std::move(url)), token_(std::move(token)), logger_(log::get("mcp")) {}

  ~HttpTransport() override { close(); }

  Status send(std::string_view message) override {
    const auto parsed = nlohmann::json::parse(message, nullptr, false);
    const nlohmann::json method = member(parsed, "method");
    nlohmann::json request_id;
    if (!method.is_null()) request_id = member(parsed, "id");
    std::lock_guard lock(mutex_);
    if (closed_) return fail("the connection is closed");
    if (session_ended_) return fail("the server ended the session");
    if (method == "notifications/cancelled") abandon(member(member(parsed, "params"), "requestId"));
    join_finished();
    auto exchange = std::make_shared<Exchange>();
    exchange->request_id = std::move(request_id);
    for (const auto& earlier : exchanges_) {
      if (earlier->request_id.is_null()) exchange->after.push_back(earlier);
    }
    Exchange* raw = exchange.get();
    auto headers = request_headers();
    try {
      exchange->worker = std::thread([this, raw, body = std::string(message), headers = std::move(headers)] {
        run(*raw, body, headers);
        {
          std::lock_guard done_lock(mutex_);
          raw->done = true;
          raw->after.clear();
        }
        finished_.notify_all();
      });
    } catch (const std::system_error& e) {
      return fail("cannot start a thread for the request", e.what());
    }
    exchanges_.push_back(std::move(exchange));
    return {};
  }

  Result<std::optional<Incoming>> receive(Clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_until(lock, deadline, [this] { return !inbox_.empty() || closed_; })) return std::nullopt;
    if (inbox_.empty()) return fail("the connection is closed");
    Delivery delivery = std::move(inbox_.front());
    inbox_.pop_front();
    if (delivery.error) return fail(std::move(*delivery.error));
    return std::optional<Incoming>(std::move(delivery.message));
  }

  // Made on first use: a pipe the interrupt handler writes the cancellation to, and a thread
  // that posts it while the handler waits for the pipe to empty.
  int interrupt_fd() const override {
    std::lock_guard lock(mutex_);
    if (note_pipe_.write_end < 0 && !closed_) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
      note_pipe_ = {fds[0], fds[1]};
      try {
        note_listener_ = std::thread([this] { post_interrupt_notes(); });
      } catch (const std::system_error&) {
        ::close(fds[0]);
        ::close(fds[1]);
        note_pipe_ = {};
      }
    }
    return note_pipe_.write_end;
  }

  void set_protocol_version(std::string_view version) override {
    std::lock_guard lock(mutex_);
    protocol_version_ = version;
  }

  void close() override {
    std::list<std::shared_ptr<Exchange>> running;
    std::vector<HttpHeader> headers;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      // Notifications and responses already sent still go out (a cancellation, say), briefly.
      stop_short_at_ = (Clock::now() + kCloseLimit).time_since_epoch().count();
      for (auto& exchange : exchanges_) {
        if (!exchange->request_id.is_null()) exchange->stop = true;
      }
      running.swap(exchanges_);
      if (!session_id_.empty() && !session_ended_) headers = request_headers();
    }
    arrived_.notify_all();
    finished_.notify_all();
    for (auto& exchange : running)
      exchange->worker.join();
    if (note_listener_.joinable()) {
      // The listener ends when the pipe's writing end is gone.
      ::close(note_pipe_.write_end);
      note_listener_.join();
      ::close(note_pipe_.read_end);
    }
    if (headers.empty()) return;
    // Telling the server the session is over is a courtesy; it may refuse it (405) or be gone.
    http::Request request;
    request.method = "DELETE";
    request.url = url_;
    request.headers = std::move(headers);
    std::erase_if(request.headers, [](const HttpHeader& h) { return h.name == "Content-Type" || h.name == "Accept"; });
    request.total_timeout = kCloseLimit;
    request.keep_body_bytes = 0;
    request.overflow = http::BodyOverflow::CountOnly;
    auto client = take_client();
    const auto outcome = http::perform(*client, request);
    logger_->debug("session end: {}", outcome.error ? *outcome.error : status_text(outcome.status));
  }

private:
  // The headers of the next request; called with the lock held.
  std::vector<HttpHeader> request_headers() const {
    std::vector<HttpHeader> headers{{"Content-Type", "application/json"},
                                    {"Accept", "application/json, text/event-stream"}};
    if (!session_id_.empty()) headers.push_back({std::string(kSessionHeader), session_id_});
    if (!protocol_version_.empty()) headers.push_back({"MCP-Protocol-Version", protocol_version_});
    if (token_) headers.push_back({"Authorization", "Bearer " + *token_});
    return headers;
  }

  // Posts each note the interrupt handler writes. The note's last byte stays in the pipe until
  // the post is done: the handler waits for an empty pipe before it ends the process.
  void post_interrupt_notes() const {
    const int fd = note_pipe_.read_end;
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      int unread = 0;
      if (::ioctl(fd, FIONREAD, &unread) != 0) return;
      if (unread == 0) {
        if ((ready.revents & (POLLHUP | POLLERR)) != 0) return;
        continue;
      }
      std::string note(static_cast<std::size_t>(unread - 1), '\0');
      if (!note.empty() && ::read(fd, note.data(), note.size()) != static_cast<ssize_t>(note.size())) return;
      http::Request request;
      request.method = "POST";
      request.url = url_;
      {
        std::lock_guard lock(mutex_);
        request.headers = request_headers();
      }
      request.body = std::string(text::trim(note));
      request.total_timeout = kInterruptNoteLimit;
      request.overflow = http::BodyOverflow::CountOnly;
      HttpClient client;
      (void)http::perform(client, request);
      char last = 0;
      (void)!::read(fd, &last, 1);
    }
  }

  // Stops the exchange of a request the session gave up on: nothing more of it is wanted.
  void abandon(const nlohmann::json& request_id) {
    if (request_id.is_null()) return;
    for (auto& exchange : exchanges_) {
      if (exchange->request_id == request_id) exchange->stop = true;
    }
    finished_.notify_all();
  }

  void join_finished() {
    for (auto it = exchanges_.begin(); it != exchanges_.end();) {
      if ((*it)->done) {
        // Its thread has set `done` and is ending.
        (*it)->worker.join();
        it = exchanges_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void deliver(const Exchange& exchange, Delivery delivery) {
    {
      std::lock_guard lock(mutex_);
      if (exchange.stop) return;
      inbox_.push_back(std::move(delivery));
    }
    arrived_.notify_all();
  }

  // A failed exchange fails the request it carried, as the server's own error answer would: the
  // server is still there for the next one. Only the end of the session ends the connection.
  void deliver_error(const Exchange& exchange, std::string error, bool ends_connection = false) {
    logger_->debug("{}", error);
    // A failed notification or response has no one waiting for it.
    if (exchange.request_id.is_null()) return;
    if (ends_connection) {
      deliver(exchange, Delivery{{}, std::move(error)});
      return;
    }
    const nlohmann::json answer = {{"jsonrpc", "2.0"},
                                   {"id", exchange.request_id},
                                   {"error", {{"code", kInternalErrorCode}, {"message", std::move(error)}}}};
    Incoming message;
    message.text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    message.bytes = message.text.size();
    message.failed_on_the_way = true;
    deliver(exchange, Delivery{std::move(message), std::nullopt});
  }

  // Keeps the session id the server gave, once.
  void note_session(const http::Outcome& head, bool sent_session) {
    if (sent_session) return;
    const auto id = header_value(head.headers, kSessionHeader);
    if (!id || !is_valid_session_id(*id)) return;
    std::lock_guard lock(mutex_);
    if (session_id_.empty()) session_id_ = *id;
  }

  // Waits until the notifications and responses sent before `exchange` have been taken: each
  // goes out on a connection of its own, so `notifications/initialized` could otherwise reach
  // the server after the request that follows it.
  bool wait_for_earlier(Exchange& exchange) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] {
      return exchange.stop || std::ranges::all_of(exchange.after, [](const auto& earlier) { return earlier->done; });
    });
    exchange.after.clear();
    return !exchange.stop;
  }

  void run(Exchange& exchange, const std::string& body, const std::vector<HttpHeader>& headers) {
    if (!wait_for_earlier(exchange)) return;
    const bool sent_session = header_value(headers, kSessionHeader).has_value();
    AnswerReader reader(exchange.request_id, [&](Incoming message) {
      deliver(exchange, Delivery{std::move(message), std::nullopt});
    });
    http::Request request;
    request.method = "POST";
    request.url = url_;
    request.headers = headers;
    request.body = body;
    request.body_sink = [&](const http::Outcome& head, std::string_view piece) {
      note_session(head, sent_session);
      return !exchange.stop && reader.take(head, piece);
    };
    request.stop_requested = [&] {
      return exchange.stop ||
             (exchange.request_id.is_null() && Clock::now().time_since_epoch().count() >= stop_short_at_);
    };
    // The answer to a notification or a response is only its status.
    if (exchange.request_id.is_null()) request.total_timeout = kShortExchangeLimit;
    auto client = take_client();
    http::Outcome outcome = http::perform(*client, request);
    bool carried_session = sent_session;
    // A server may end a stream before the reply and expect the client to pick it up again
    // after the last event it saw, with a GET. The session's time limits end the waiting (the
    // request is cancelled or the transport closed); the count only guards against a loop.
    for (int resumed = 0; resumed < kMostResumes; ++resumed) {
      const auto from = resume_point(exchange, reader, outcome);
      if (!from || !wait_before_resuming(exchange, reader.stream()->retry())) break;
      {
        std::lock_guard lock(mutex_);
        request.headers = request_headers();
      }
      carried_session = header_value(request.headers, kSessionHeader).has_value();
      std::erase_if(request.headers,
                    [](const HttpHeader& h) { return h.name == "Content-Type" || h.name == "Accept"; });
      request.headers.push_back({"Accept", "text/event-stream"});
      request.headers.push_back({"Last-Event-ID", *from});
      request.method = "GET";
      request.body.reset();
      reader.expect_new_head();
      outcome = http::perform(*client, request);
    }
    give_back(std::move(client));
    if (exchange.stop) return;
    if (outcome.head_complete) note_session(outcome, carried_session);
    finish(exchange, reader, outcome, carried_session, request);
  }

  // The event id to resume the stream of `exchange` after, when it ended without the reply.
  static std::optional<std::string> resume_point(const Exchange& exchange, const AnswerReader& reader,
                                                 const http::Outcome& outcome) {
    if (exchange.stop || exchange.request_id.is_null() || reader.answered()) return std::nullopt;
    if (reader.kind() != AnswerReader::Kind::Stream || !outcome.head_complete) return std::nullopt;
    if (outcome.status < 200 || outcome.status > 299) return std::nullopt;
    return reader.stream()->last_event_id();
  }

  // Waits as long as the server asked (within reason) unless the exchange is stopped first.
  bool wait_before_resuming(Exchange& exchange, std::optional<std::chrono::milliseconds> asked) {
    const auto wait = std::min(asked.value_or(kDefaultResumeWait), kLongestResumeWait);
    std::unique_lock lock(mutex_);
    return !finished_.wait_for(lock, wait, [&] { return exchange.stop.load(); });
  }

  void finish(Exchange& exchange, AnswerReader& reader, const http::Outcome& outcome, bool sent_session,
              const http::Request& request) {
    const bool success = outcome.head_complete && outcome.status >= 200 && outcome.status <= 299;
    if (outcome.error && !(reader.kind() == AnswerReader::Kind::Unreadable && outcome.head_complete)) {
      // A stream that broke after the reply came lost nothing anyone waits for.
      if (reader.answered()) return;
      deliver_error(exchange, fmt::format("the request to the server failed: {}", *outcome.error));
      return;
    }
    if (outcome.status == 404 && sent_session) {
      {
        std::lock_guard lock(mutex_);
        session_ended_ = true;
      }
      deliver_error(exchange, "the server ended the session", true);
      return;
    }
    if (!success) {
      std::string excerpt =
          providers::redact_secrets(error_body_excerpt(reader.excerpt()), http::request_secrets(request));
      deliver_error(exchange, fmt::format("the server answered {}{}{}", status_text(outcome.status),
                                          excerpt.empty() ? "" : ": ", excerpt));
      return;
    }
    if (reader.kind() == AnswerReader::Kind::Unreadable) {
      const auto type = header_value(outcome.headers, "Content-Type");
      deliver_error(exchange, fmt::format("the server answered {} with {}, neither JSON nor an event stream",
                                          status_text(outcome.status),
                                          type ? fmt::format("content type '{}'", error_body_excerpt(*type))
                                               : std::string("no content type")));
      return;
    }
    reader.finish();
    if (!reader.answered() && !exchange.request_id.is_null()) {
      deliver_error(exchange, reader.kind() == AnswerReader::Kind::Stream
                                  ? "the server closed the event stream without answering the request"
                                  : fmt::format("the server answered {} with no reply", status_text(outcome.status)));
    }
  }

  std::unique_ptr<HttpClient> take_client() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_clients_.empty()) {
        auto client = std::move(idle_clients_.back());
        idle_clients_.pop_back();
        return client;
      }
    }
    return std::make_unique<HttpClient>();
  }

  void give_back(std::unique_ptr<HttpClient> client) {
    std::lock_guard lock(mutex_);
    idle_clients_.push_back(std::move(client));
  }

  const std::string url_;
  const std::optional<std::string> token_;
  std::shared_ptr<spdlog::logger> logger_;

  struct NotePipe {
    int read_end = -1;
    int write_end = -1;
  };
  mutable NotePipe note_pipe_;
  mutable std::thread note_listener_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable finished_;
  std::deque<Delivery> inbox_;
  std::list<std::shared_ptr<Exchange>> exchanges_;
  std::vector<std::unique_ptr<HttpClient>> idle_clients_;
  std::string session_id_;
  std::string protocol_version_;
  bool closed_ = false;
  bool session_ended_ = false;
  // When notifications and responses still going out are given up (a steady clock count).
  std::atomic<Clock::rep> stop_short_at_{std::numeric_limits<Clock::rep>::max()};
};

} // namespace

Result<std::unique_ptr<Transport>> open_remote_server(const config::McpServer& server) {
  const std::string scheme = text::to_lower_ascii(server.url.substr(0, server.url.find("://") + 3));
  if (scheme != "http://" && scheme != "https://") return fail("the url must start with http:// or https://");
  std::optional<std::string> token;
  if (server.bearer_token_env) {
    token = env::get(server.bearer_token_env->c_str());
    if (!token || token->empty())
      return fail(fmt::format("environment variable {} is not set", *server.bearer_token_env));
  }
  // Loaded (and globally initialised) here, before any worker thread uses it.
  if (const auto& curl = providers::transport::load_curl(); !curl) return std::unexpected(curl.error());
  return std::unique_ptr<Transport>(std::make_unique<HttpTransport>(server.url, std::move(token)));
}

} // namespace zorv::mcp
