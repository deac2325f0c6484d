// The .env parser on arbitrary text.

#include "fuzz_input.h"
#include "util/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const auto pairs = dotenv::parse(fuzz::as_text(data, size));
  // Each parsed pair needs a non-empty name free of '=' and line breaks, whatever the input was;
  // values are not checked.
  for (const auto& [name, value] : pairs) {
    fuzz::require(!name.empty(), "a .env variable has a name");
    fuzz::require(name.find_first_of("=\n") == std::string::npos, "a .env name holds no '=' or line break");
  }
  return 0;
}
