// The bodies the routes accept, checked field by field: bytes in, a value or one Portuguese error out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model.h"

namespace zunivo::server {

constexpr std::int64_t kMinReais = 5;  // the gateway's smallest Pix charge
constexpr std::int64_t kMaxReais = 100000;
constexpr std::size_t kMaxVoterName = 40;
inline constexpr std::string_view kCpfInvalid = "CPF inválido. Use 000.000.000-00";

template <class T>
struct Parsed {
  std::optional<T> value;
  std::string error;
};

// Eleven digits, not all the same, both check digits right.
bool is_valid_cpf(std::string_view digits);

struct VoteRequest {
  std::string urna;
  std::int64_t reais = 0;
  std::string voter_name;  // trimmed
  std::string voter_cpf;   // 11 digits; passed to the gateway, never stored
};
Parsed<VoteRequest> parse_vote_request(std::string_view body);

Parsed<SessionSpec> parse_session_body(std::string_view body);
Parsed<bool> parse_loop_body(std::string_view body);

struct Login {
  std::string email, password;
};
Parsed<Login> parse_login(std::string_view body);

// An Asaas notification: the event name and the payment it speaks of (the gateway's id and ours).
struct GatewayNotice {
  std::string event;
  std::string gateway_ref;
  std::string external_ref;
  std::optional<std::int64_t> value_cents;  // payment.value, in cents
  std::int64_t refunded_cents = 0;          // the sum of payment.refunds[].value not cancelled
};
Parsed<GatewayNotice> parse_asaas_notice(std::string_view body);
bool asaas_event_means_paid(std::string_view event);
// Money going back to the payer: refunds and chargebacks.
bool asaas_event_means_refund(std::string_view event);

}  // namespace zunivo::server
