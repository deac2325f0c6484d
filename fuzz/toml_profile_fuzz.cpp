// The TOML readers of profile files and config.toml on arbitrary text, and the writers on
// whatever they accept: a written file must read back and be written again byte for byte (text
// rather than record equality, since a NaN never equals itself).

#include "config/toml_format.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string_view text = fuzz::as_text(data, size);

  if (auto profile = config::parse_profile_file(text)) {
    if (auto written = config::serialize_profile_file(*profile)) {
      auto again = config::parse_profile_file(*written);
      fuzz::require(again.has_value(), "a written profile file reads back");
      const auto rewritten = config::serialize_profile_file(*again);
      fuzz::require(rewritten && *rewritten == *written, "a profile reads back unchanged");
    }
  }
  if (auto combined = config::parse_combined_file(text)) {
    if (auto written = config::serialize_combined_file(*combined)) {
      auto again = config::parse_combined_file(*written);
      fuzz::require(again.has_value(), "a written config.toml reads back");
      const auto rewritten = config::serialize_combined_file(*again);
      fuzz::require(rewritten && *rewritten == *written, "config.toml reads back unchanged");
    }
  }
  return 0;
}
