/*
 * Checks request bodies for the vote, session, loop, login and Asaas webhook routes. Each parser
 * gets a JSON object from parse_json_object and reads fields through field, so absent fields come
 * back as null. Fields are checked in a fixed order, and the first failure is returned as one
 * Portuguese message in Parsed. trim, has_control, whole and label hold the shared rules for text
 * and numbers.
 */
#include "requests.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "json_body.h"

namespace zunivo::server {

using nlohmann::json;

namespace {

const json* field(const json& object, const char* name) {
  const auto it = object.find(name);
  // The pointer points into `object`, so it is valid only while the parsed body lives.
  return it == object.end() ? nullptr : &*it;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text made only of whitespace trims to empty, which every caller then refuses.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A whole number, written as an integer or as a float with nothing after the point.
std::optional<std::int64_t> whole(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // A float counts only when it has no fraction and its size stays under 9e15, where a double
    // still holds every integer exactly. So 5.0 gives 5, while 5.5, NaN and 1e16 give nothing.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::string> label(const json& body, const char* name, const char* fallback, std::string& error) {
  const json* value = field(body, name);
  // Only an absent label takes the default. A present null, number or overlong text is an error.
  if (!value) return fallback;
  if (value->is_string()) {
    std::string text = trim(value->get<std::string>());
    // Length is counted in UTF-16 units after trimming, so "  abc  " counts 3.
    if (!text.empty() && utf16_length(text) <= 20 && !has_control(text)) return text;
  }
  error = std::string(name) + " esperado texto de 1 a 20 caracteres; recebido " + describe(value);
  return std::nullopt;
}

}  // namespace

bool is_valid_cpf(std::string_view digits) {
  if (digits.size() != 11) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // Eleven equal digits satisfy both check-digit sums, so they must be refused here.
  if (digits.find_first_not_of(digits[0]) == std::string_view::npos) return false;
  for (int check = 9; check <= 10; ++check) {
    int sum = 0;
    // Weights run from check + 1 down to 2. The first check digit weighs nine digits with 10 to 2,
    // and the second weighs ten digits with 11 to 2.
    for (int i = 0; i < check; ++i) sum += (digits[i] - '0') * (check + 1 - i);
    // For a sum of 300, 3000 % 11 is 8 and 8 % 10 is 8. A remainder of 10 folds to 0.
    const int digit = sum * 10 % 11 % 10;
    if (digit != digits[check] - '0') return false;
  }
  return true;
}

Parsed<VoteRequest> parse_vote_request(std::string_view bytes) {
  auto body = parse_json_object(bytes);
  if (!body.value) return {std::nullopt, body.error};
  const json& b = *body.value;
  VoteRequest vote;

  const json* urna = field(b, "urna");
  if (!urna || !urna->is_string() || (*urna != "left" && *urna != "right" && *urna != "nulo")) {
    return {std::nullopt, "urna esperado \"left\", \"right\" ou \"nulo\"; recebido " + describe(urna)};
  }
  vote.urna = urna->get<std::string>();

  const json* reais = field(b, "reais");
  const auto amount = whole(reais);
  // "reais": 10.0 is accepted as 10. A value of 10.5, a string, or anything below kMinReais is
  // refused.
  if (!amount || *amount < kMinReais || *amount > kMaxReais) {
    return {std::nullopt, "reais esperado inteiro de " + std::to_string(kMinReais) + " a " + std::to_string(kMaxReais) +
                              "; recebido " + describe(reais)};
  }
  vote.reais = *amount;

  const json* name = field(b, "voterName");
  // A missing or non-string name stays empty and is then refused by the length check, which
  // describes what arrived.
  if (name && name->is_string()) vote.voter_name = trim(name->get<std::string>());
  // Marks that hide text or turn it around on the stage: refused with their own reason, never stripped silently.
  if (has_hidden_marks(vote.voter_name)) {
    return {std::nullopt,
            "voterName com caracteres invisíveis (de direção do texto, de quebra de linha ou de largura zero); "
            "escreva o nome sem eles"};
  }
  if (vote.voter_name.empty() || utf16_length(vote.voter_name) > kMaxVoterName || has_control(vote.voter_name)) {
    return {std::nullopt, "voterName esperado nome de 1 a " + std::to_string(kMaxVoterName) + " caracteres; recebido " +
                              describe(name)};
  }

  // The CPF is never echoed back: an error names the rule, not the digits.
  const json* cpf = field(b, "voterCpf");
  if (!cpf || !cpf->is_string() || !is_valid_cpf(cpf->get<std::string>())) {
    // Only eleven bare digits pass, so the punctuated form the message shows is refused too. A
    // missing value, a wrong type and a bad check digit all give this one message.
    return {std::nullopt, std::string(kCpfInvalid)};
  }
  vote.voter_cpf = cpf->get<std::string>();
  return {std::move(vote), {}};
}

Parsed<SessionSpec> parse_session_body(std::string_view bytes) {
  auto body = parse_json_object(bytes);
  if (!body.value) return {std::nullopt, body.error};
  const json& b = *body.value;
  SessionSpec spec;
  std::string error;
  const auto left = label(b, "leftLabel", "22", error);
  if (!left) return {std::nullopt, error};
  const auto right = label(b, "rightLabel", "13", error);
  if (!right) return {std::nullopt, error};
  spec.left_label = *left;
  spec.right_label = *right;

  const json* duration = field(b, "durationMs");
  const auto ms = whole(duration);
  // Whole minutes only: 90000 is refused and 120000 is accepted. A missing durationMs is an error
  // here, not SessionSpec's default.
  if (!ms || *ms < 60000 || *ms > 3600000 || *ms % 60000 != 0) {
    return {std::nullopt,
            "durationMs esperado minutos inteiros de 1 a 60 (60000 a 3600000 ms); recebido " + describe(duration)};
  }
  spec.duration_ms = *ms;

  const json* loop = field(b, "loop");
  if (loop && !loop->is_boolean()) return {std::nullopt, "loop esperado true ou false; recebido " + describe(loop)};
  // An absent loop means false.
  spec.loop = loop && loop->get<bool>();
  return {std::move(spec), {}};
}

Parsed<bool> parse_loop_body(std::string_view bytes) {
  auto body = parse_json_object(bytes);
  if (!body.value) return {std::nullopt, body.error};
  const json* loop = field(*body.value, "loop");
  if (!loop || !loop->is_boolean()) return {std::nullopt, "loop esperado true ou false; recebido " + describe(loop)};
  return {loop->get<bool>(), {}};
}

Parsed<Login> parse_login(std::string_view bytes) {
  auto body = parse_json_object(bytes);
  if (!body.value) return {std::nullopt, body.error};
  const json* email = field(*body.value, "email");
  const json* password = field(*body.value, "password");
  // The password is never described back.
  if (!email || !email->is_string() || !password || !password->is_string()) {
    return {std::nullopt, "e-mail e senha esperados como texto"};
  }
  // The e-mail is trimmed. The password is kept byte for byte, so spaces around it stay part of
  // it.
  return {Login{trim(email->get<std::string>()), password->get<std::string>()}, {}};
}

Parsed<GatewayNotice> parse_asaas_notice(std::string_view bytes) {
  auto body = parse_json_object(bytes);
  if (!body.value) return {std::nullopt, body.error};
  const json* event = field(*body.value, "event");
  const json* payment = field(*body.value, "payment");
  // Only event is required. Without a payment object, the notice keeps empty refs, no value and
  // zero refunded.
  if (!event || !event->is_string()) return {std::nullopt, "event esperado texto; recebido " + describe(event)};
  GatewayNotice notice;
  notice.event = event->get<std::string>();
  if (payment && payment->is_object()) {
    const json* id = field(*payment, "id");
    const json* external = field(*payment, "externalReference");
    if (id && id->is_string()) notice.gateway_ref = id->get<std::string>();
    if (external && external->is_string()) notice.external_ref = external->get<std::string>();
    const json* value = field(*payment, "value");
    // The value arrives in reais as a float and is rounded to the nearest cent: 10.5 gives 1050,
    // and 0.1 gives 10 despite float error.
    if (value && value->is_number()) notice.value_cents = std::llround(value->get<double>() * 100);
    const json* refunds = field(*payment, "refunds");
    if (refunds && refunds->is_array()) {
      for (const auto& r : *refunds) {
        if (!r.is_object() || !r.contains("value") || !r["value"].is_number()) continue;
        // Only refunds marked CANCELLED are skipped. A refund with any other status, or with no
        // status, is added to the sum.
        if (r.contains("status") && r["status"] == "CANCELLED") continue;
        notice.refunded_cents += std::llround(r["value"].get<double>() * 100);
      }
    }
  }
  return {std::move(notice), {}};
}

bool asaas_event_means_paid(std::string_view event) {
  return event == "PAYMENT_CONFIRMED" || event == "PAYMENT_RECEIVED";
}

bool asaas_event_means_refund(std::string_view event) {
  return event == "PAYMENT_REFUNDED" || event == "PAYMENT_PARTIALLY_REFUNDED" ||
         event == "PAYMENT_CHARGEBACK_REQUESTED" || event == "PAYMENT_CHARGEBACK_DISPUTE";
}

}  // namespace zunivo::server
