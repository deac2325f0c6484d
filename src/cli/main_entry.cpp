#include "cli/main_entry.h"

#include <cstdio>

#include <fmt/format.h>

#include "cli/command_line.h"
#include "cli/command_line_text.h"
#include "cli/dispatch.h"
#include "cli/error_report.h"
#include "cli/extra_args.h"
#include "terminal/printable.h"
#include "terminal/terminal.h"
#include "terminal/usage_report.h"
#include "util/dotenv.h"
#include "util/env.h"
#include "util/interrupt.h"
#include "util/log.h"
#include "util/usage.h"

namespace zorv::cli {

namespace {

bool log_color_enabled() {
  const auto no_color = env::get("NO_COLOR");
  return !no_color || no_color->empty();
}

}  // namespace

int main_entry(int argc, char** argv) {
  interrupt::install_handlers();
  dotenv::load_into_environment();

  auto parsed = parse_command_line(argc, argv);
  if (!parsed) {
    std::fflush(stdout);
    return parsed.error().status;
  }
  Cli cli = std::move(*parsed);
  if (!cli.command && cli.task) cli = rescan_extra_args(std::move(cli));

  log::setup({.verbosity = cli.verbose, .color = log_color_enabled()});
  auto logger = log::get("zorv");
  logger->debug("Command line: {}", describe_command_line(cli));
  if (cli.model) logger->info("Overriding model to: {}", *cli.model);
  if (cli.bill) usage::reset_usage();

  const Status result = dispatch(cli);

  if (cli.bill) terminal::print_usage_summary();
  std::fflush(stdout);
  if (!result) {
    // Errors quote outside text (a service's error page, a file); on a terminal its control
    // characters must not act.
    const std::string report = format_error_report(result.error());
    std::fputs((terminal::stderr_is_terminal() ? terminal::printable(report, true) : report).c_str(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return 0;
}

}  // namespace zorv::cli
