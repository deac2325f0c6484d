// The run flow: a task sentence (plus piped text) or a task file becomes a prompt, the profile gives the
// provider, key and model, and the reply goes to the final-reply handling until it is done.

#include <fmt/format.h>

#include "agent/reply_contract.h"
#include "cli/commands.h"
#include "cli/final_reply.h"
#include "cli/mcp_tools.h"
#include "cli/piped_input.h"
#include "cli/run_flow.h"
#include "cli/run_report.h"
#include "config/effective_config.h"
#include "credentials/api_keys.h"
#include "providers/catalog.h"
#include "providers/factory.h"
#include "providers/retry_policy.h"
#include "terminal/color.h"
#include "tools/registry.h"
#include "terminal/terminal.h"
#include "terminal/usage_report.h"
#include "util/log.h"
#include "util/text.h"
#include "util/text_file.h"

namespace zorv::cli {

namespace {

// Shown when neither the configured provider nor any provider in the catalogue has a key.
constexpr std::string_view kNoApiKey =
    "No API key found. Set a provider-specific env var (e.g. POE_API_KEY, OPENAI_API_KEY, OPENROUTER_API_KEY), "
    "add a .env file, or run `zorv config` to save a key (see --keyring for OS keyring).";
// Appended to every request when --think is given.
constexpr std::string_view kThinkBlock =
    "\n\n[Think mode]\nBefore your final answer, include your reasoning chain inside <think>...</think> and then "
    "provide a concise final answer.";
// How often a request the service answered "busy" is tried again unless the profile says.
constexpr std::int64_t kDefaultMaxRetries = 3;
// Appended to the base prompt when the model asks for input outside plan mode, telling it to go on
// alone.
constexpr std::string_view kNoInteractionBlock =
    "\n\n[System]\nUser interaction is not available. Use the available tools to accomplish the task yourself.\n";

// With no key for the configured provider, the first provider in catalogue order that has
// one (environment first, then the stores) is used for this run only.
void choose_provider_with_key(config::EffectiveConfig& config, credentials::KeyStore store) {
  // Walks the catalogue in order, so when several providers have keys the earliest one wins.
  for (const auto& entry : providers::catalog()) {
    if (!entry.requires_api_key) continue;
    // Providers that need no key are skipped, and so are those that need a base URL, since the
    // switch clears the base URL.
    if (entry.needs_base_url()) continue;
    std::optional<std::string> key = credentials::env_api_key(entry.name);
    // Keys from the environment come first. The stores are used with BlankKey::Skipped, which
    // differs from the BlankKey::Found used for the configured provider.
    if (!key) key = credentials::find_api_key(config.profile, entry.name, store, credentials::BlankKey::Skipped);
    if (!key) continue;
    const std::string name(entry.name);
    // The switch replaces the provider fields in memory only; nothing is saved. When no provider
    // has a key, config is left unchanged.
    config.provider = name;
    config.providers = {name};
    config.default_provider = name;
    config.provider_base_url.clear();
    config.api_key = std::move(*key);
    return;
  }
}

// Finds the run's API key, switching provider when the configured one has none.
Status resolve_api_key(config::EffectiveConfig& config, const RunOptions& options) {
  const auto store = credentials::key_store(options.keyring);
  const std::string provider(text::trim(config.provider));
  if (!provider.empty()) {
    // For the configured provider the stores are asked first, and its environment variable only
    // when they return nothing.
    if (auto key = credentials::find_api_key(config.profile, provider, store, credentials::BlankKey::Found)) {
      config.api_key = std::move(*key);
    } else if (auto env_key = credentials::env_api_key(provider)) {
      config.api_key = std::move(*env_key);
    }
  }
  // A run with no provider, or whose provider needs a key, falls back to any provider that has
  // one. A provider that needs no key runs with an empty key.
  const bool needs_key = provider.empty() || providers::requires_api_key(provider);
  if (config.api_key.empty() && needs_key) choose_provider_with_key(config, store);
  // Checks again against the provider in effect after a possible switch.
  if (config.api_key.empty() && (config.provider.empty() || providers::requires_api_key(config.provider))) {
    return fail(std::string(kNoApiKey));
  }
  return {};
}

std::string text_prompt(const std::string& task, const std::vector<std::string>& args,
                        const std::optional<std::string>& piped) {
  // The task sentence, then the arguments joined by spaces, then a blank line and the piped text
  // with its trailing white space removed.
  std::string prompt = task;
  if (!args.empty()) prompt += " " + text::join(args, " ");
  if (piped && !piped->empty()) {
    prompt += "\n\n";
    prompt += text::trim_end(*piped);
  }
  return prompt;
}

// One cycle per request: the prompt with the reply contract goes out, the reply is shown, and
// a request for more input extends the prompt for the next cycle.
Status run_single_requests(std::string base_prompt, const RunTarget& target, const RunOptions& options) {
  // Each request is rebuilt from base_prompt, so the contract text and the think block appear once
  // per request, not once per cycle. attempt numbers the cycles from 1.
  for (std::uint64_t attempt = 1;; ++attempt) {
    // The contract asks for questions only in a plan run that is not silent.
    std::string request = agent::contract_addendum(base_prompt, options.plan_mode && !options.silent);
    if (options.think) request += kThinkBlock;
    if (options.detail) {
      terminal::print_accent_line(fmt::format("Sending request to {}...", target.provider_name));
      terminal::print_detail_request(attempt, request);
    }
    run_report().request_sent(attempt);
    auto reply = target.provider->chat(target.model, request);
    if (!reply) return std::unexpected(reply.error());
    run_report().reply_received(attempt, agent::ReplyKind::Text, 0);
    run_report().final_reply(*reply);
    if (options.detail) terminal::print_detail_response(attempt, *reply);

    // The handling gives no request when the task is done, and a follow-up request when the model
    // wants more input.
    auto outcome = handle_final_reply(*reply, {.think = options.think, .silent = options.silent});
    if (!outcome) return std::unexpected(outcome.error());
    if (!*outcome) return {};
    // Moves the base prompt into the extension and takes back the longer prompt for the next
    // cycle.
    auto extended = continue_after_follow_up(std::move(base_prompt), **outcome, options);
    if (!extended) return std::unexpected(extended.error());
    base_prompt = std::move(*extended);
  }
}

}  // namespace

Result<std::string> continue_after_follow_up(std::string base_prompt, const FollowUpRequest& request,
                                             const RunOptions& options) {
  // Outside plan mode nobody is asked: the prompt only gains the no-interaction note.
  if (!options.plan_mode) return base_prompt + std::string(kNoInteractionBlock);
  // The report records the exchange only when the question is really put to someone at a terminal.
  const bool asks = !options.silent && terminal::is_interactive();
  if (asks) run_report().question_asked(request.prompt);
  auto answer = ask_follow_up(request, options.silent);
  if (!answer) return std::unexpected(answer.error());
  if (asks) run_report().question_answered(*answer);
  // The answer is trimmed and appended under its own heading.
  return base_prompt + fmt::format("\n\n[Additional user input]\n{}\n", text::trim(*answer));
}

Status run_task(const std::string& task, const std::optional<std::string>& subtask,
                const std::vector<std::string>& args, const RunOptions& options) {
  // An existing regular file is taken as a task file, so a sentence that matches a file name runs
  // that file instead.
  if (text_file::is_regular_file(task)) {
    return run_prompt([&] { return task_file_prompt(task, subtask, args); }, options);
  }
  auto piped = read_piped_input();
  if (!piped) return std::unexpected(piped.error());
  // An empty pipe is an error except when CI is set. In CI the run goes on with just the sentence
  // and its arguments.
  if (*piped && (*piped)->empty() && !terminal::ci_is_set()) return std::unexpected(empty_pipe_error());
  // The lambda refers to `piped` by reference, which works because run_prompt calls it before
  // run_task returns.
  return run_prompt([&] { return RunPrompt{text_prompt(task, args, *piped), std::nullopt}; }, options);
}

Status run_task_file(const std::string& path, const task::TaskFile& file, const std::optional<std::string>& subtask,
                     const std::vector<std::string>& args, const RunOptions& options) {
  return run_prompt([&] { return task_file_prompt(path, file, subtask, args); }, options);
}

Status run_prompt(const PromptSource& source, const RunOptions& options) {
  auto config = config::load_effective_config(options.profile);
  if (!config) return std::unexpected(config.error());
  if (auto resolved = resolve_api_key(*config, options); !resolved) return resolved;
  // Registers the key with the run report as soon as it is known, before the prompt, requests or
  // replies are reported.
  run_report().add_secret(config->api_key);
  // The profile's max_retries, else 3, and each retry is recorded in the run report.
  providers::set_retry_settings(
      {.max_retries = static_cast<unsigned>(config->max_retries.value_or(kDefaultMaxRetries)),
       .on_retry = [](const providers::RetryNotice& notice) { run_report().request_retried(notice); }});

  // The prompt is built only now, after the key was found, so a run without a key fails before
  // asking for any task value.
  auto prompt = source();
  if (!prompt) return std::unexpected(prompt.error());
  const std::string base_prompt = std::move(prompt->base_prompt);
  // --model wins, then the model the task file names, then the profile's default model.
  const std::string model = options.model ? *options.model : prompt->model.value_or(config->default_model);

  if (config->provider.empty()) {
    return fail(fmt::format("No provider configured for profile '{}'. Run `zorv start` or `zorv config`.",
                            config->profile));
  }
  const std::string base_url(text::trim(config->provider_base_url));
  // A base URL that is blank after trimming is passed as nullopt, which leaves the provider's own
  // address.
  auto provider = providers::create_provider(
      config->provider, config->api_key,
      base_url.empty() ? std::nullopt : std::optional<std::string_view>(base_url));
  if (!provider) return std::unexpected(provider.error());
  log::get("zorv")->info("Using provider: {}, model: {}", config->provider, model);

  // target holds a raw pointer, while `provider` keeps ownership until run_prompt returns.
  const RunTarget target{config->provider, model, provider->get()};
  // The sandbox lives until run_prompt returns, and its destructor then removes its temporary
  // folder.
  auto run_sandbox = start_run_sandbox(*config, options);
  if (!run_sandbox) return std::unexpected(run_sandbox.error());
  auto registry = tools::build_tool_registry(*config, {.no_tools = options.no_tools, .yes = options.yes});
  // The servers end with the run, after the tools that call them.
  const auto mcp_servers = start_mcp_tools(*config, registry);
  run_report().run_started(config->provider, model, registry.tools_enabled);
  // With tools, the agent loop runs with the built-in and MCP tools moved into it. Without tools,
  // plain requests are sent one after another.
  if (registry.tools_enabled) {
    return run_agent_cycles(base_prompt, target, options, std::move(registry.tools), registry.auto_approve);
  }
  return run_single_requests(base_prompt, target, options);
}

}  // namespace zorv::cli
