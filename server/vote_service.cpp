#include "vote_service.h"

#include <sodium.h>

#include <chrono>
#include <iostream>

#include "requests.h"
#include "views.h"

namespace zunivo::server {

namespace {

constexpr const char* kRoundMarker = R"({"type":"round"})";
constexpr std::size_t kHistoryLimit = 200;
constexpr std::size_t kPaymentsLimit = 1000;

Reply not_found() { return error_reply(404, "Rota não encontrada."); }
Reply wrong_method() { return error_reply(405, "Método não permitido."); }
Reply no_session() { return error_reply(409, "Nenhuma sessão no ar."); }

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One query parameter, percent-decoded; empty when absent or badly encoded.
std::string query_value(std::string_view target, std::string_view name) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) != name || eq == std::string_view::npos) continue;
    std::string out;
    for (std::size_t i = eq + 1; i < pair.size(); ++i) {
      if (pair[i] == '+') {
        out += ' ';
      } else if (pair[i] == '%') {
        if (i + 2 >= pair.size() || hex_value(pair[i + 1]) < 0 || hex_value(pair[i + 2]) < 0) return {};
        out += static_cast<char>(hex_value(pair[i + 1]) * 16 + hex_value(pair[i + 2]));
        i += 2;
      } else {
        out += pair[i];
      }
    }
    return out;
  }
  return {};
}

bool plain_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::int64_t system_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

VoteService::VoteService(Store& store, PixGateway& gateway, ServiceOptions options, Clock clock,
                         std::function<void(const std::string&)> broadcast)
    : store_(store),
      gateway_(gateway),
      options_(std::move(options)),
      clock_(std::move(clock)),
      broadcast_(std::move(broadcast)) {
  store_.listen([this](const std::string& text) { on_store_event(text); });
}

std::string VoteService::round_event() { return zunivo::server::round_event(store_.current_session(), clock_()); }

void VoteService::on_store_event(const std::string& text) {
  // A session change travels as a marker: each instance reads the round itself, score included.
  if (text == kRoundMarker) {
    try {
      broadcast_(round_event());
    } catch (const std::exception& e) {
      std::cerr << "zunivo-server: erro ao ler a rodada: " << e.what() << "\n";
    }
    return;
  }
  broadcast_(text);
}

void VoteService::round_changed() { store_.publish(kRoundMarker); }

std::string VoteService::confirm(const std::string& payment_id) {
  const auto outcome = store_.settle_paid(payment_id, clock_());
  if (outcome.kind == PaidOutcome::kCounted) {
    store_.publish(vote_event({outcome.payment_id, outcome.urna, outcome.votes, outcome.voter_name}));
  } else if (outcome.kind == PaidOutcome::kLate) {
    store_.publish(payment_event(payment_id, "late"));
    if (wake_refunds_) wake_refunds_();
  }
  return store_.payment_status(payment_id).value_or("");
}

void VoteService::refund_notice(const std::string& payment_id, std::int64_t refunded_cents) {
  const auto outcome = store_.record_refund(payment_id, refunded_cents, clock_());
  if (!outcome.changed) return;
  if (outcome.score_changed) round_changed();
  store_.publish(payment_event(payment_id, outcome.status));
}

void VoteService::log_refused_webhook() {
  // A misconfigured token would otherwise write a line per retry of every notice.
  const auto now = clock_();
  std::lock_guard lock(refused_mutex_);
  ++refused_unlogged_;
  if (refused_logged_at_ && now - *refused_logged_at_ < 60000) return;
  std::cerr << "zunivo-server: " << refused_unlogged_
            << (refused_unlogged_ == 1 ? " notificação do Asaas recusada" : " notificações do Asaas recusadas")
            << " (token do webhook errado)\n";
  refused_unlogged_ = 0;
  refused_logged_at_ = now;
}

Reply VoteService::handle(const Request& request) {
  const std::string target = request.target;
  const std::string path = target.substr(0, target.find('?'));
  const bool get = request.method == "GET", post = request.method == "POST";

  if (path == "/api/round") {
    if (!get) return wrong_method();
    return json_reply(200, round_view(store_.current_session(), clock_(), false));
  }
  if (path == "/api/votes") return post ? post_vote(request) : wrong_method();
  if (path.starts_with("/api/votes/")) {
    if (!get) return wrong_method();
    return vote_status(path.substr(std::string_view("/api/votes/").size()));
  }
  if (path == "/api/webhooks/asaas") {
    if (std::string_view(gateway_.name()) != "asaas") return not_found();
    return post ? asaas_notice(request) : wrong_method();
  }
  if (path == "/admin/login") return post ? login(request) : wrong_method();
  if (path.starts_with("/admin/")) {
    const std::string token = bearer_token(request.authorization);
    if (token.empty() || !store_.token_valid(token_digest(token), clock_())) {
      return error_reply(401, "Sessão do admin expirada ou inválida. Entre de novo.");
    }
    return admin(request, path);
  }
  return not_found();
}

Reply VoteService::post_vote(const Request& request) {
  if (!charges_.allow(request.client, clock_())) {
    return error_reply(429, "Muitos pedidos de Pix deste endereço. Espere um minuto e tente de novo.");
  }
  auto vote = parse_vote_request(request.body);
  if (!vote.value) return error_reply(400, vote.error);
  const auto session = store_.current_session();
  if (!session || remaining_ms(*session, clock_()) <= 0) {
    return error_reply(409, "Nenhuma sessão no ar. Aguarde o admin começar a sessão.");
  }
  const std::int64_t cents = vote.value->reais * 100;
  Payment payment{new_id(),  session->id, clock_(), vote.value->voter_name, vote.value->urna, cents,
                  vote.value->reais, "pending", gateway_.name(), {}};
  // Stored before the gateway hears of it, so a notification that beats our answer finds the payment.
  store_.add_payment(payment);
  const auto charge = gateway_.create_charge({payment.id, cents, payment.voter_name, vote.value->voter_cpf});
  if (!charge.charge) {
    store_.remove_pending(payment.id);
    return error_reply(502, charge.error);
  }
  if (charge.charge->gateway_ref != payment.id) store_.set_gateway_ref(payment.id, charge.charge->gateway_ref);
  return json_reply(200, {{"id", payment.id},
                          {"votes", payment.votes},
                          {"urna", payment.urna},
                          {"status", "pending"},
                          {"pix", {{"image", charge.charge->image_base64}, {"payload", charge.charge->payload}}}});
}

Reply VoteService::vote_status(const std::string& id) {
  const auto payment = plain_id(id) ? store_.payment(id) : std::nullopt;
  if (!payment) return error_reply(404, "Pagamento não encontrado.");
  return json_reply(200, vote_view(*payment, clock_()));
}

Reply VoteService::asaas_notice(const Request& request) {
  if (options_.asaas_webhook_token.empty() || !same_secret(request.asaas_token, options_.asaas_webhook_token)) {
    log_refused_webhook();
    return error_reply(403, "Token do webhook recusado.");
  }
  const auto parsed = parse_asaas_notice(request.body);
  if (!parsed.value) return error_reply(400, parsed.error);
  const auto& notice = *parsed.value;
  const bool paid = asaas_event_means_paid(notice.event), refund = asaas_event_means_refund(notice.event),
             deleted = notice.event == "PAYMENT_DELETED";
  const auto ok = [] { return json_reply(200, {{"ok", true}}); };
  if (!paid && !refund && !deleted) return ok();

  // The notice must name the payment both ways, and a paid one its exact value. Logged by our ids and the
  // gateway's only: never a name, a CPF or a token.
  const auto ignore = [&](const char* why) {
    std::cerr << "zunivo-server: notificação " << notice.event << " ignorada (" << why << "): referência "
              << (plain_id(notice.external_ref) ? notice.external_ref : std::string("inválida")) << ", Asaas "
              << (plain_id(notice.gateway_ref) ? notice.gateway_ref : std::string("inválido")) << "\n";
    return ok();
  };
  const auto payment = plain_id(notice.external_ref) ? store_.payment(notice.external_ref) : std::nullopt;
  if (!payment) return ignore("pagamento desconhecido");
  // The charge's answer has not been stored yet: the gateway retries, and by then we know its id.
  if (payment->gateway_ref.empty()) return error_reply(503, "Pagamento ainda sendo registrado. Tente de novo.");
  if (notice.gateway_ref != payment->gateway_ref) return ignore("id do Asaas não confere");
  if (paid) {
    if (notice.value_cents != payment->amount_cents) return ignore("valor não confere");
    confirm(payment->id);
  } else if (refund) {
    // A refund notice without its refunds list means the whole value.
    const bool partial = notice.event == "PAYMENT_PARTIALLY_REFUNDED";
    const std::int64_t cents = partial || notice.refunded_cents > 0 ? notice.refunded_cents : payment->amount_cents;
    refund_notice(payment->id, cents);
  } else if (store_.cancel_pending(payment->id)) {
    store_.publish(payment_event(payment->id, "expired"));
  }
  return ok();
}

Reply VoteService::login(const Request& request) {
  if (!logins_.allow(request.client, clock_())) {
    return error_reply(429, "Muitas tentativas de login. Espere um minuto e tente de novo.");
  }
  const auto login = parse_login(request.body);
  if (!login.value) return error_reply(400, login.error);
  const bool email_ok = same_secret(lower_ascii(login.value->email), lower_ascii(options_.admin_email));
  const bool password_ok = verify_password(options_.admin_password_hash, login.value->password);
  if (!email_ok || !password_ok) return error_reply(403, "E-mail ou senha recusados.");
  const std::string token = new_token();
  const auto now = clock_();
  store_.add_token(token_digest(token), now + kTokenLifetimeMs, now);
  return json_reply(200, {{"token", token}, {"expiresAt", now + kTokenLifetimeMs}});
}

Reply VoteService::admin(const Request& request, const std::string& path) {
  const bool get = request.method == "GET", post = request.method == "POST";
  if (path == "/admin/round") {
    if (get) return admin_round();
    if (post) return session_command(path, request.body);
    return wrong_method();
  }
  if (path.starts_with("/admin/round/")) return post ? session_command(path, request.body) : wrong_method();
  if (path == "/admin/rounds") {
    if (!get) return wrong_method();
    const auto money = store_.session_money(kHistoryLimit);
    return json_reply(200, session_history(store_.sessions(kHistoryLimit), clock_(), {money.begin(), money.end()}));
  }
  if (path == "/admin/payments") {
    if (!get) return wrong_method();
    return json_reply(200, payment_list(store_.payments(query_value(request.target, "roundId"), kPaymentsLimit)));
  }
  constexpr std::string_view kPayments = "/admin/payments/", kConfirm = "/confirm", kRefund = "/refund";
  if (path.starts_with(kPayments) && path.ends_with(kRefund) && path.size() > kPayments.size() + kRefund.size()) {
    if (!post) return wrong_method();
    return retry_refund(path.substr(kPayments.size(), path.size() - kPayments.size() - kRefund.size()));
  }
  if (path.starts_with(kPayments) && path.ends_with(kConfirm) && path.size() > kPayments.size() + kConfirm.size()) {
    if (!post) return wrong_method();
    return confirm_sandbox(path.substr(kPayments.size(), path.size() - kPayments.size() - kConfirm.size()));
  }
  return not_found();
}

Reply VoteService::admin_round() { return json_reply(200, round_view(store_.current_session(), clock_(), true)); }

Reply VoteService::session_command(const std::string& path, const std::string& body) {
  const auto now = clock_();
  if (path == "/admin/round/close") {
    if (store_.close_session(now)) round_changed();
    return admin_round();
  }
  if (path == "/admin/round/fake-vote") return fake_vote();
  if (path == "/admin/round/loop") {
    const auto loop = parse_loop_body(body);
    if (!loop.value) return error_reply(400, loop.error);
    if (!store_.set_loop(*loop.value)) return error_reply(409, "Nenhuma sessão aberta.");
    round_changed();
    return admin_round();
  }
  const bool known = path == "/admin/round" || path == "/admin/round/duration" || path == "/admin/round/restart" ||
                     path == "/admin/round/continue";
  if (!known) return not_found();
  const auto spec = parse_session_body(body);
  if (!spec.value) return error_reply(400, spec.error);

  if (path == "/admin/round/duration") {
    const auto current = store_.current_session();
    if (!current || remaining_ms(*current, now) <= 0) return no_session();
    store_.set_duration(spec.value->duration_ms);
    store_.set_loop(spec.value->loop);
  } else if (path == "/admin/round/continue") {
    if (!store_.continue_session(*spec.value, now)) return error_reply(409, "Nenhuma sessão para continuar.");
  } else {
    store_.open_session(*spec.value, now);  // a new session, or a restart: a new id, the votes at zero
  }
  round_changed();
  return admin_round();
}

Reply VoteService::fake_vote() {
  static constexpr const char* kNames[] = {"Ana Simulada", "Bruno Simulado", "Carla Simulada", "Davi Simulado",
                                           "Elis Simulada", "Fábio Simulado"};
  static constexpr const char* kSides[] = {"left", "right", "nulo"};
  const auto now = clock_();
  const auto session = store_.current_session();
  if (!session || remaining_ms(*session, now) <= 0) return no_session();
  const std::int64_t votes = 1 + randombytes_uniform(10);
  Payment payment{new_id(), session->id, now, kNames[randombytes_uniform(std::size(kNames))],
                  kSides[randombytes_uniform(std::size(kSides))], 0, votes, "simulated", "simulado", {}};
  store_.add_simulated(payment);
  store_.publish(vote_event({payment.id, payment.urna, payment.votes, payment.voter_name}));
  return admin_round();
}

Reply VoteService::confirm_sandbox(const std::string& id) {
  if (std::string_view(gateway_.name()) != "sandbox") return not_found();
  const auto status = plain_id(id) ? store_.payment_status(id) : std::nullopt;
  if (!status || *status == "simulated") return error_reply(404, "Pagamento não encontrado.");
  return json_reply(200, {{"status", confirm(id)}});
}

Reply VoteService::retry_refund(const std::string& id) {
  const auto before = plain_id(id) ? store_.payment(id) : std::nullopt;
  if (!before) return error_reply(404, "Pagamento não encontrado.");
  if (!store_.retry_refund(id, clock_())) return error_reply(409, "Este pagamento não tem devolução pendente.");
  store_.publish(payment_event(id, "late"));
  if (wake_refunds_) wake_refunds_();
  const auto after = store_.payment(id);
  return json_reply(200, payment_item(after ? *after : *before));
}

void VoteService::tick() {
  const auto now = clock_();
  if (store_.restart_looped(now)) round_changed();
  if (options_.sandbox_confirm_ms && std::string_view(gateway_.name()) == "sandbox") {
    for (const auto& id : store_.pending_before("sandbox", now - *options_.sandbox_confirm_ms)) confirm(id);
  }
}

}  // namespace zunivo::server
