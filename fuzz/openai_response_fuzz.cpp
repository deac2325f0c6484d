// The reading of OpenAI chat-completions response bodies.

#include "provider_response.h"
#include "providers/json_access.h"
#include "providers/openai_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  namespace ja = providers::json_access;
  const auto response = fuzz::parse_response(fuzz::as_text(data, size));
  if (!response) return 0;
  (void)providers::read_token_usage(*response);
  (void)providers::openai_message_text(ja::member(ja::first(ja::member(*response, "choices")), "message"));
  // The same tool-call checks as for every provider: UTF-8 arguments that parse as JSON.
  fuzz::check_reply(providers::openai_reply_from(*response));
  return 0;
}
