#include "cli/main_entry.h"

#include <cstdio>
#include <exception>
#include <new>

#include <fmt/format.h>

#include "cli/command_line.h"
#include "cli/command_line_text.h"
#include "cli/dispatch.h"
#include "cli/error_report.h"
#include "cli/extra_args.h"
#include "cli/run_report.h"
#include "providers/catalog.h"
#include "terminal/printable.h"
#include "terminal/terminal.h"
#include "terminal/usage_report.h"
#include "util/dotenv.h"
#include "util/env.h"
#include "util/env_rules.h"
#include "util/interrupt.h"
#include "util/log.h"
#include "util/usage.h"

namespace zorv::cli {

namespace {

bool log_color_enabled() {
  const auto no_color = env::get("NO_COLOR");
  return !no_color || no_color->empty();
}

// Flushes standard output; an answer that never reached its reader (a full disk, a closed
// descriptor) must not end as a success.
Status finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return fail("Failed to print output", "standard output could not be written");
  }
  return {};
}

int report_failure(const Error& error) {
  // Errors quote outside text (a service's error page, a file); on a terminal its control
  // characters must not act.
  std::fputs(terminal::printable_on_stderr(format_error_report(error)).c_str(), stderr);
  std::fflush(stderr);
  return 1;
}

// The catalogue's key variables hold zorv's own secrets: no program it starts may read them.
// What an interrupt that ends the command must still write: the billing summary and the
// report's final object. Set before the report is registered, read only by it.
bool g_bill_on_interrupt = false;
bool g_report_on_interrupt = false;

void report_interrupted_ending(int signo) {
  if (g_bill_on_interrupt) terminal::write_usage_summary_from_handler();
  if (g_report_on_interrupt) run_report().write_interrupted(signo);
}

void withhold_api_keys_from_children() {
  for (const auto& provider : providers::catalog()) {
    for (const std::string_view name : provider.env_vars) env_rules::withhold_from_children(name);
  }
}

int run_invocation(int argc, char** argv) {
  interrupt::install_handlers();
  withhold_api_keys_from_children();
  const dotenv::LoadReport dotenv_report = dotenv::load_into_environment();

  auto parsed = parse_command_line(argc, argv);
  if (!parsed) {
    const Status printed = finish_output();
    if (!printed && parsed.error().status == 0) return report_failure(printed.error());
    return parsed.error().status;
  }
  Cli cli = std::move(*parsed);
  if (!cli.command && cli.task) cli = rescan_extra_args(std::move(cli));

  // The log goes to standard output and quotes outside text (URLs, file names).
  log::setup({.verbosity = cli.verbose, .color = log_color_enabled(), .filter = &terminal::printable_on_stdout});
  auto logger = log::get("zorv");
  for (const auto& name : dotenv_report.ignored) {
    logger->info("Ignored {} in {}: a .env file may not set it", name, dotenv_report.file->string());
  }
  logger->debug("Command line: {}", describe_command_line(cli));
  if (cli.model) logger->info("Overriding model to: {}", *cli.model);
  if (cli.bill) {
    usage::reset_usage();
    terminal::prepare_usage_summary_for_handler();
  }
  const auto format = requested_output_format(cli);
  if (!format) {
    std::fflush(stdout);
    fmt::print(stderr, "{}\nRun with --help for more information.\n", terminal::printable_on_stderr(format.error().message));
    return 2;
  }
  const bool reported = *format != OutputFormat::Text && runs_a_task(cli);
  if (reported) {
    if (auto begun = run_report().begin(*format, cli.detail); !begun) return report_failure(begun.error());
  }
  g_bill_on_interrupt = cli.bill;
  g_report_on_interrupt = reported;
  if (cli.bill || reported) interrupt::set_exit_report(&report_interrupted_ending);

  Status result = dispatch(cli);

  // Taking the interrupt's report first means a late Ctrl+C cannot print a second summary or
  // a second final object.
  const bool ending_is_ours = interrupt::take_exit_report() != nullptr;
  if (cli.bill && ending_is_ours) terminal::print_usage_summary();
  const Status printed = finish_output();
  if (result && !printed) result = printed;
  if (reported && ending_is_ours) {
    const Status written = run_report().finish(result ? 0 : 1, result ? nullptr : &result.error());
    if (result && !written) result = written;
  }
  if (!result) return report_failure(result.error());
  return 0;
}

}  // namespace

int main_entry(int argc, char** argv) {
  // The last resort for what the layers below do not turn into errors themselves: no memory
  // left, a thread that cannot start. Without it the process would abort with a core dump.
  try {
    return run_invocation(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    return report_failure(Error{"Out of memory", {}});
  } catch (const std::exception& e) {
    std::fflush(stdout);
    return report_failure(Error{"Unexpected failure", {e.what()}});
  } catch (...) {
    std::fflush(stdout);
    return report_failure(Error{"Unexpected failure", {}});
  }
}

}  // namespace zorv::cli
