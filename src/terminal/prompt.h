#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

// Interactive prompts. They read keys from the terminal on standard input and draw on standard
// error, or on the controlling terminal when standard error goes elsewhere (a log file), so that
// standard output keeps only what the user asked for. Each one puts the terminal back as it was
// on every way out. A prompt fails with "terminal error" (the cause below it) when there is no
// terminal to ask on or it cannot be read. Ctrl+C (or SIGINT/SIGTERM) during a prompt restores
// the terminal and ends the process with status 130 (143). Escape leaves any prompt without an
// answer: the result is then empty.
namespace zorv::terminal {

// Shows `title` and a list of `items` with the item at `initial` selected (the first one when
// `initial` is out of range); Up/Down or k/j move, Enter chooses. Returns the chosen index, or
// nothing when the user leaves the list with Escape or q (the list and its title are erased).
// The chosen item stays on the screen as a record, written as `recorded_as[index]` when given
// (for items that show a state which the choice is about to change). A change of the
// terminal's size redraws the list.
Result<std::optional<std::size_t>> select_item(std::string_view title, std::span<const std::string> items,
                                               std::size_t initial = 0,
                                               std::span<const std::string> recorded_as = {});

// Asks the yes/no `question`; y or n answers, Enter takes `default_answer`, Escape gives nothing.
Result<std::optional<bool>> confirm(std::string_view question, bool default_answer);

// Reads one line of text after `label`, starting from `initial_text` that the user can edit
// (Left/Right, Home/End or Ctrl+A/Ctrl+E, Backspace, Delete, Ctrl+U, Ctrl+K, Ctrl+W); a line
// wider than the terminal scrolls sideways. Enter ends the input; returns the text as typed, or
// nothing on Escape.
Result<std::optional<std::string>> input_text(std::string_view label, std::string_view initial_text = {});

// Like `input_text` with no initial text, but Enter on an empty line is ignored: an answer is required.
Result<std::optional<std::string>> input_required_text(std::string_view label);

// Reads one line after `label` without showing what is typed (for secrets such as API keys).
// Backspace removes the last character, Ctrl+U and Ctrl+W the whole entry; nothing on Escape.
Result<std::optional<std::string>> input_secret(std::string_view label);

}  // namespace zorv::terminal
