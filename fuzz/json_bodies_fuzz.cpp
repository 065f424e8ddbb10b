// One body through every validator of the vote server: each gives a value or one error text, never both,
// never neither, and never throws.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_body.h"
#include "requests.h"

namespace {

template <class T>
void check(const zunivo::server::Parsed<T>& parsed) {
  if (parsed.value.has_value() == !parsed.error.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zunivo::server;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const JsonBody json = parse_json_object(body);
  if (json.value.has_value() == !json.error.empty()) std::abort();
  if (json.value && (!json.value->is_object() || json_depth(body) > kMaxJsonDepth)) std::abort();

  const auto vote = parse_vote_request(body);
  check(vote);
  if (vote.value) {
    if (vote.value->reais < kMinReais || vote.value->reais > kMaxReais) std::abort();
    if (!is_valid_cpf(vote.value->voter_cpf)) std::abort();
  }
  check(parse_session_body(body));
  check(parse_loop_body(body));
  check(parse_login(body));
  check(parse_asaas_notice(body));
  (void)asaas_event_means_paid(body);
  (void)is_valid_cpf(body);
  if (zunivo::server::utf16_length(body) > body.size() && json.value) std::abort();
  return 0;
}
