/*
 * Reads all piped standard input for a text task, requires it to be UTF-8, and turns input that
 * holds only white space into an empty text so the caller can tell an empty pipe from no pipe.
 */
#include "cli/piped_input.h"

#include <unistd.h>

#include <cerrno>

#include "terminal/terminal.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::cli {

namespace {
constexpr const char* kReadFailure = "Failed to read piped stdin";
}

Result<std::optional<std::string>> read_piped_input() {
  // A terminal on standard input means nothing was piped. This gives an empty optional, which is
  // different from an empty string.
  if (terminal::stdin_is_terminal()) return std::optional<std::string>();
  std::string text;
  char buffer[65536];
  // Reads 64 KiB at a time until read returns 0, which is end of input.
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(kReadFailure, os_error_text(errno));
    }
  }
  // Validity is checked once, on the whole text, so a multi-byte character split across two reads
  // is not rejected.
  if (!utf8::is_valid(text)) return fail(kReadFailure, "stream did not contain valid UTF-8");
  // The result stays present but empty, which run_task treats as an empty pipe.
  if (text::is_blank(text)) text.clear();
  return std::optional<std::string>(std::move(text));
}

// The error has only a message and an empty second field; the hints are part of the message
// itself.
Error empty_pipe_error() {
  return Error{
      "Piped content is empty.\n"
      "No stdin text was received from the previous command.\n"
      "Suggestions:\n"
      "1. Quote or escape special URL characters such as '&'.\n"
      "2. Follow redirects when fetching web pages (`curl -L` or `curl -Ls`).\n"
      "3. Verify stdin size before piping (`... | wc -c`).",
      {}};
}

}  // namespace zorv::cli
