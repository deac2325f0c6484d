/*
 * Speaks JSON-RPC over a Transport to one MCP server. initialize agrees on a protocol revision,
 * list_tools pages through tools/list, and call_tool runs one tool with a timeout and a
 * cancellation. Every request goes through State::request, which sends one message with a fresh
 * id, then reads lines until the reply to that id arrives; on the way it answers pings, logs
 * notifications and drops stray replies. Once a send or receive fails, State::gone records why,
 * and every later request fails at once. State has no locking, so calls must not overlap.
 */
#include "mcp/session.h"

#include <cmath>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/logger.h>

#include "mcp/call_content.h"
#include "util/interrupt.h"
#include "util/json_depth.h"
#include "util/log.h"

namespace zorv::mcp {

namespace {

using nlohmann::json;

// Sent in initialize. The server answers with the revision it will use, and that answer must be
// one of kKnownRevisions.
constexpr std::string_view kNewestRevision = "2025-11-25";
constexpr std::array<std::string_view, 4> kKnownRevisions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                             "2024-11-05"};
// The JSON-RPC error code for an unknown method, returned to any server request other than ping.
constexpr int kMethodNotFound = -32601;

// Single-line JSON. Invalid UTF-8 is replaced rather than thrown, so serializing a message never
// fails.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// "10", "0.5": a duration in seconds as a person would write it.
std::string seconds_text(Clock::duration duration) {
  // Rounds to tenths first: 2.5 s gives 25 and prints "2.5", 10 s gives 100 and prints "10", and
  // 0.04 s gives 0 and prints "0".
  const double tenths = std::round(std::chrono::duration<double>(duration).count() * 10.0);
  if (std::fmod(tenths, 10.0) == 0.0) return fmt::format("{}", static_cast<long long>(tenths / 10.0));
  return fmt::format("{:.1f}", tenths / 10.0);
}

// Why a request got no usable answer.
enum class Failure { kNoAnswer, kGone, kOversized, kRefused };

struct RequestError {
  Failure failure;
  // kGone: why the server is gone; kRefused: the error's message.
  std::string detail;
  // Stays 0 when the error carries no integer code.
  long long code = 0;
};

}  // namespace

struct Session::State {
  std::unique_ptr<Transport> transport;
  // Ids start at 1 and are never reused. call_tool reads the next id before request takes it, so
  // it can name the request in a cancellation.
  std::int64_t next_id = 1;
  // Set once the server is gone: why, as the transport put it.
  std::optional<std::string> gone;
  // The cancellation an interrupt sends for the call in flight.
  std::string interrupt_note;
  std::shared_ptr<spdlog::logger> logger = log::get("mcp");
  std::string server_name;

  void note_gone(std::string why) {
    // Only the first reason is kept, so later failures, including close, never overwrite the
    // original cause.
    if (!gone) gone = std::move(why);
  }

  void send_quietly(const json& message) {
    // Fire-and-forget: a failed send marks the session gone instead of reporting to the caller.
    if (gone) return;
    if (auto sent = transport->send(compact(message)); !sent) note_gone(sent.error().message);
  }

  void answer_server_request(const json& message) {
    // take calls this only when method is a string, so get<std::string> cannot throw here.
    const std::string method = message["method"].get<std::string>();
    if (method == "ping") {
      // The server's id is echoed back as received, whatever its JSON type.
      send_quietly({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", json::object()}});
      return;
    }
    logger->info("MCP server '{}' asked for '{}', which zorv does not offer", server_name, method);
    send_quietly({{"jsonrpc", "2.0"},
                  {"id", message["id"]},
                  {"error", {{"code", kMethodNotFound}, {"message", "Method not found"}}}});
  }

  void take_notification(const json& message) {
    const std::string method = message["method"].get<std::string>();
    const auto params = message.find("params");
    // Progress and log notifications are logged at info with their params; every other
    // notification is logged only at debug.
    if (method == "notifications/progress" || method == "notifications/message") {
      logger->info("MCP server '{}': {} {}", server_name, method,
                   params != message.end() ? compact(*params) : std::string("{}"));
    } else {
      logger->debug("MCP server '{}': ignored {}", server_name, method);
    }
  }

  // Handles one message; the reply to request `id` when that is what it is.
  std::optional<json> take(const json& message, std::int64_t id) {
    if (!message.is_object()) {
      logger->info("MCP server '{}' sent something that is not a JSON-RPC message", server_name);
      return std::nullopt;
    }
    const auto method = message.find("method");
    const auto message_id = message.find("id");
    // A null id counts as absent, so a message with a method and id:null is handled as a
    // notification.
    const bool has_id = message_id != message.end() && !message_id->is_null();
    // A message with a string method comes from the server as a request or notification, and is
    // never the awaited reply, even if its id matches.
    if (method != message.end() && method->is_string()) {
      if (has_id) {
        answer_server_request(message);
      } else {
        take_notification(message);
      }
      return std::nullopt;
    }
    // Only an integer id equal to the awaited one counts as the reply. Example: while awaiting 3,
    // an answer with id "3" (a string) or id 2 is logged and dropped.
    if (has_id && message_id->is_number_integer() && message_id->get<std::int64_t>() == id) return message;
    logger->info("MCP server '{}': dropped an answer to request {}, which is not awaited", server_name,
                 has_id ? compact(*message_id) : std::string("(none)"));
    return std::nullopt;
  }

  // Handles one line from the server; the reply to request `id` when it holds it.
  std::optional<json> take_line(const std::string& text, std::int64_t id) {
    // The depth check runs on the raw text, before any JSON value is built from it.
    if (json_depth::exceeds(text)) {
      logger->info("MCP server '{}' sent {}; skipped", server_name, json_depth::error_text());
      return std::nullopt;
    }
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded()) {
      logger->info("MCP server '{}' sent a line that is not JSON; skipped: {}", server_name,
                   text.substr(0, 200));
      return std::nullopt;
    }
    // An array is a JSON-RPC batch. Each element is handled, and if more than one matches id, the
    // last match wins.
    if (!message.is_array()) return take(message, id);
    std::optional<json> reply;
    for (const json& element : message) {
      if (auto found = take(element, id)) reply = std::move(found);
    }
    return reply;
  }

  // Sends request `method` and waits until `deadline` for its answer's `result`.
  std::expected<json, RequestError> request(const std::string& method, json params, Clock::time_point deadline,
                                            const std::function<void()>& after_send = {}) {
    // A session already gone fails here without using an id or touching the transport.
    if (gone) return std::unexpected(RequestError{Failure::kGone, *gone});
    const std::int64_t id = next_id++;
    json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) message["params"] = std::move(params);
    if (auto sent = transport->send(compact(message)); !sent) {
      note_gone(sent.error().message);
      return std::unexpected(RequestError{Failure::kGone, *gone});
    }
    // after_send runs only after the request was written successfully, and before the first read.
    if (after_send) after_send();
    for (;;) {
      auto incoming = transport->receive(deadline);
      // A receive error means the connection failed, and the session becomes gone. An empty
      // optional is reported as kNoAnswer.
      if (!incoming) {
        note_gone(incoming.error().message);
        return std::unexpected(RequestError{Failure::kGone, *gone});
      }
      if (!*incoming) return std::unexpected(RequestError{Failure::kNoAnswer, {}});
      // An oversized message ends the wait at once; no further lines are read.
      if ((*incoming)->oversized) return std::unexpected(RequestError{Failure::kOversized, {}});
      auto reply = take_line((*incoming)->text, id);
      // Lines that are not the awaited reply keep the loop reading until the deadline.
      if (!reply) continue;
      const auto error = reply->find("error");
      // An error object takes precedence over a result in the same reply. A missing message
      // becomes "no reason given", and a missing code becomes 0.
      if (error != reply->end() && error->is_object()) {
        const auto text = error->find("message");
        const auto code = error->find("code");
        return std::unexpected(RequestError{Failure::kRefused,
                                            text != error->end() && text->is_string() ? text->get<std::string>()
                                                                                      : std::string("no reason given"),
                                            code != error->end() && code->is_number_integer()
                                                ? code->get<long long>()
                                                : 0});
      }
      const auto result = reply->find("result");
      // result may be any JSON value, including null; only a missing result is refused.
      if (result == reply->end()) {
        return std::unexpected(RequestError{Failure::kRefused, "the answer holds neither a result nor an error"});
      }
      return std::move(*result);
    }
  }

  // The reason a set-up request failed, as the text after "failed to start: ".
  static std::string setup_failure(const RequestError& error, std::string_view method, Clock::duration waited) {
    switch (error.failure) {
      case Failure::kNoAnswer:
        // waited is the time that was left when the set-up call began, so for tools/list it is
        // whatever initialize left over.
        return fmt::format("no answer to {} within {} s", method, seconds_text(waited));
      case Failure::kGone:
        return error.detail;
      case Failure::kOversized:
        // Integer division: the limit in bytes divided by 1048576.
        return fmt::format("the server sent a message larger than {} MiB; it was discarded",
                           kMaxMessageBytes / (1024 * 1024));
      case Failure::kRefused:
        return fmt::format("the server refused {}: {} (code {})", method, error.detail, error.code);
    }
    // Reached only for a value outside the enum.
    return {};
  }
};

Session::Session(std::string server_name, std::unique_ptr<Transport> transport)
    : server_name_(std::move(server_name)), state_(std::make_unique<State>()) {
  state_->transport = std::move(transport);
  // The name is copied into State so its log lines can name the server.
  state_->server_name = server_name_;
}

// The transport is closed on destruction whether or not close was called earlier.
Session::~Session() { close(); }

Result<ServerInfo> Session::initialize(Clock::time_point deadline) {
  // Measured before the request, so a timeout message reports the whole wait that was allowed.
  const auto waited = deadline - Clock::now();
  json params = {{"protocolVersion", kNewestRevision},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "zorv"}, {"version", ZORV_VERSION}}}};
  auto result = state_->request("initialize", std::move(params), deadline);
  if (!result) return fail(State::setup_failure(result.error(), "initialize", waited));

  ServerInfo info;
  const auto revision = result->find("protocolVersion");
  info.protocol_version = revision != result->end() && revision->is_string() ? revision->get<std::string>() : "";
  // A missing revision, recorded as "", or any revision outside kKnownRevisions fails set-up
  // before the initialized notification is sent.
  if (std::find(kKnownRevisions.begin(), kKnownRevisions.end(), info.protocol_version) == kKnownRevisions.end()) {
    return fail(fmt::format("the server speaks MCP revision '{}', which zorv does not support (it speaks {})",
                            info.protocol_version, fmt::join(kKnownRevisions, ", ")));
  }
  if (const auto server = result->find("serverInfo"); server != result->end() && server->is_object()) {
    // value() with a null default avoids throwing when the key is absent; a name or version that
    // is not a string becomes "".
    info.name = server->value("name", json()).is_string() ? (*server)["name"].get<std::string>() : "";
    info.version = server->value("version", json()).is_string() ? (*server)["version"].get<std::string>() : "";
  }
  // The transport learns the agreed revision before the initialized notification or any later
  // message is sent.
  state_->transport->set_protocol_version(info.protocol_version);
  state_->send_quietly({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  // send_quietly reports nothing itself, so gone has to be checked after it.
  if (state_->gone) return fail(*state_->gone);
  state_->logger->info("MCP server '{}' is {} {} (MCP {})", server_name_, info.name, info.version,
                       info.protocol_version);
  return info;
}

Result<std::vector<RemoteTool>> Session::list_tools(Clock::time_point deadline) {
  const auto waited = deadline - Clock::now();
  std::vector<RemoteTool> tools;
  // Guards against a server that cycles its pages. Example: the cursors a, b, a stop at the second
  // a with a failure.
  std::set<std::string> cursors_seen;
  std::optional<std::string> cursor;
  for (;;) {
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    auto page = state_->request("tools/list", std::move(params), deadline);
    if (!page) return fail(State::setup_failure(page.error(), "tools/list", waited));
    const auto listed = page->find("tools");
    if (listed != page->end() && listed->is_array()) {
      for (const json& tool : *listed) {
        // Entries without a string name are skipped, and the rest of the page is still read.
        if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string()) {
          state_->logger->info("MCP server '{}' listed a tool without a name; left out", server_name_);
          continue;
        }
        RemoteTool remote;
        remote.name = tool["name"].get<std::string>();
        if (const auto text = tool.find("description"); text != tool.end() && text->is_string()) {
          remote.description = text->get<std::string>();
        }
        const auto schema = tool.find("inputSchema");
        // A missing or non-object schema becomes {"type":"object"}, which offered_schema later
        // completes with empty properties.
        remote.input_schema = schema != tool.end() && schema->is_object() ? *schema : json{{"type", "object"}};
        tools.push_back(std::move(remote));
      }
    }
    const auto next = page->find("nextCursor");
    // Without a string nextCursor, paging ends and the tools from all pages are returned together.
    if (next == page->end() || !next->is_string()) return tools;
    if (!cursors_seen.insert(next->get<std::string>()).second) {
      return fail("the server's tool list never ends: it repeated a page cursor");
    }
    cursor = next->get<std::string>();
  }
}

Result<CallResult> Session::call_tool(const std::string& name, const json& arguments,
                                      std::chrono::milliseconds timeout) {
  State& state = *state_;
  if (state.gone) return fail(fmt::format("MCP server '{}' is not running: {}", server_name_, *state.gone));
  // Reads the id that request is about to take, so the prepared cancellation names this exact
  // request.
  const std::int64_t id = state.next_id;
  const json cancel = {{"jsonrpc", "2.0"},
                       {"method", "notifications/cancelled"},
                       {"params", {{"requestId", id}, {"reason", "zorv was interrupted"}}}};
  // Built before the request goes out, so an interrupt has a complete line ready to send.
  state.interrupt_note = compact(cancel) + "\n";
  json params = {{"name", name}, {"arguments", arguments.is_null() ? json::object() : arguments}};
  // Registered once the request is out, so that a cancellation never precedes it.
  auto result = state.request("tools/call", std::move(params), Clock::now() + timeout, [&state] {
    // A negative fd means the transport offers none, and then no note is registered.
    if (const int fd = state.transport->interrupt_fd(); fd >= 0) interrupt::set_note(fd, state.interrupt_note);
  });
  // Cleared on every outcome, so a later interrupt cannot cancel a request that has already
  // finished.
  interrupt::clear_note();
  if (result) return call_result_from(*result);

  const RequestError& error = result.error();
  switch (error.failure) {
    case Failure::kNoAnswer:
      // On timeout the server is told to drop id. The send is quiet, so even over a dead
      // connection the caller still gets the timeout message.
      state.send_quietly({{"jsonrpc", "2.0"},
                          {"method", "notifications/cancelled"},
                          {"params", {{"requestId", id}, {"reason", "no answer in time"}}}});
      return fail(fmt::format("MCP server '{}' did not answer tool '{}' within {} s; the call was cancelled",
                              server_name_, name, seconds_text(timeout)));
    case Failure::kGone:
      return fail(fmt::format("MCP server '{}' is not running: {}", server_name_, error.detail));
    case Failure::kOversized:
      return fail(fmt::format("MCP server '{}' sent a message larger than {} MiB; it was discarded", server_name_,
                              kMaxMessageBytes / (1024 * 1024)));
    case Failure::kRefused:
      return fail(fmt::format("MCP server '{}' refused tool '{}': {} (code {})", server_name_, name, error.detail,
                              error.code));
  }
  // Reached only for a value outside the enum.
  return fail("unreachable");
}

void Session::close() {
  if (!state_ || !state_->transport) return;
  state_->transport->close();
  // Later requests fail at once with this reason, unless the session was already gone, in which
  // case the earlier reason is kept.
  state_->note_gone("the connection was closed");
}

}  // namespace zorv::mcp
