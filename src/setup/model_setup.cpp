#include "setup/screen.h"
#include "setup/setup_steps.h"
#include "terminal/prompt.h"

namespace zorv::setup {

Status setup_model(config::EffectiveConfig& config) {
  print_heading("Model");
  auto model = terminal::input_text("Default model", config.default_model);
  if (!model) return std::unexpected(model.error());
  // Escape keeps the model as it was.
  if (*model) config.default_model = std::move(**model);
  return {};
}

}  // namespace zorv::setup
