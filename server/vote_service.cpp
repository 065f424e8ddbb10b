/*
 * Answers the vote server's HTTP routes and feeds its event streams. handle() routes by path. A
 * vote passes a per-network rate limit, body parsing, an optional repetition key and session
 * checks, then goes to begin_charge(). That stores the pending payment, claims the key, arms a
 * deadline timer and calls the gateway inline or on a pool. A shared atomic flag lets exactly one
 * of the timer, the job or a refused submit answer. Gateway notices are checked and then settle or
 * refund payments. Every change is published to the store, and the texts the store delivers to the
 * constructor's listener are broadcast, with a session change re-read as a fresh round.
 */
#include "vote_service.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <iostream>

#include "gateway_pool.h"
#include "requests.h"
#include "views.h"

namespace zunivo::server {

namespace {

using nlohmann::json;

// Published for any session change; on_store_event compares incoming text with it byte for byte,
// so the exact text matters.
constexpr const char* kRoundMarker = R"({"type":"round"})";
// Caps on the rows read for the admin's session history and payment list.
constexpr std::size_t kHistoryLimit = 200;
constexpr std::size_t kPaymentsLimit = 1000;

Reply not_found() { return error_reply(404, "Rota não encontrada."); }
Reply wrong_method() { return error_reply(405, "Método não permitido."); }
// A repeat's answer, as kept for its key.
Reply stored_answer(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

// Used by the session commands that need a running session.
Reply no_session() { return error_reply(409, "Nenhuma sessão no ar."); }

// Only ASCII A–Z are folded; the bytes of a UTF-8 letter such as "É" pass unchanged. Used to
// compare the admin e-mail regardless of case.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Returns -1 for anything that is not a hex digit, which query_value takes as bad encoding.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One query parameter, percent-decoded; empty when absent or badly encoded.
std::string query_value(std::string_view target, std::string_view name) {
  // No '?' means no query, so the parameter is absent.
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view query = target.substr(mark + 1);
  // Each pass cuts the first '&'-separated pair off `query`; the last pair has no '&' and leaves
  // `query` empty.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    // A pair with another name, or with the right name but no '=', is skipped.
    if (pair.substr(0, eq) != name || eq == std::string_view::npos) continue;
    std::string out;
    // Decodes '+' as a space and %XX as one byte, so "a%20b+c" becomes "a b c".
    for (std::size_t i = eq + 1; i < pair.size(); ++i) {
      if (pair[i] == '+') {
        out += ' ';
      } else if (pair[i] == '%') {
        // A '%' needs two hex digits after it. "%4" at the end, or "%zz", makes the whole
        // parameter empty, never partly decoded.
        if (i + 2 >= pair.size() || hex_value(pair[i + 1]) < 0 || hex_value(pair[i + 2]) < 0) return {};
        out += static_cast<char>(hex_value(pair[i + 1]) * 16 + hex_value(pair[i + 2]));
        i += 2;
      } else {
        out += pair[i];
      }
    }
    // The first pair with the name wins; later duplicates are not read.
    return out;
  }
  return {};
}

// Ids and repetition keys are accepted only as 1 to 64 ASCII letters, digits, '_' or '-'. They are
// checked before any store lookup, and before a notice's references are written to the log.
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

// Wall-clock milliseconds since the Unix epoch, a ready value for the Clock option.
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
  // The lambda keeps a raw `this`, so it is valid only while this service exists.
  store_.listen([this](const std::string& text) { on_store_event(text); });
}

// The running session, else the one that ended last, whose result screens keep until the next one opens.
std::optional<Session> VoteService::shown_session() {
  // Falls back to the newest entry of sessions(1) when none is current; with no sessions at all
  // there is nothing to show.
  if (auto current = store_.current_session()) return current;
  auto latest = store_.sessions(1);
  if (latest.empty()) return std::nullopt;
  return latest.front();
}

// Built at the moment it is asked for, so a new stream starts from the current round and remaining
// time.
std::string VoteService::round_event() { return zunivo::server::round_event(shown_session(), clock_()); }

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

// Only the marker travels, so each receiving instance reads the score itself when the event
// arrives.
void VoteService::round_changed() { store_.publish(kRoundMarker); }

std::string VoteService::confirm(const std::string& payment_id) {
  // The store decides the outcome. Only a counted payment publishes a vote event; a late one
  // publishes "late" and wakes the refund worker; any other outcome publishes nothing. The status
  // returned is an empty string when the payment is not found.
  const auto outcome = store_.settle_paid(payment_id, clock_());
  if (outcome.kind == PaidOutcome::kCounted) {
    store_.publish(vote_event({outcome.payment_id, outcome.urna, outcome.votes, outcome.voter_name}));
  } else if (outcome.kind == PaidOutcome::kLate) {
    store_.publish(payment_event(payment_id, "late"));
    // Unset until on_refund_due() is called; then no wake happens.
    if (wake_refunds_) wake_refunds_();
  }
  return store_.payment_status(payment_id).value_or("");
}

void VoteService::refund_notice(const std::string& payment_id, std::int64_t refunded_cents) {
  // A repeated notice that changes nothing publishes nothing. When the score moved, the round
  // marker goes out before the payment's new status.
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
  // Routing uses only the part before '?'; admin routes read the query later through query_value.
  const std::string path = target.substr(0, target.find('?'));
  const bool get = request.method == "GET", post = request.method == "POST";

  if (path == "/api/round") {
    if (!get) return wrong_method();
    return json_reply(200, round_view(shown_session(), clock_(), false));
  }
  if (path == "/api/votes") {
    if (!post) return wrong_method();
    Reply answer;
    // The local `answer` is captured by reference, so it holds the reply only if respond runs
    // before post_vote returns. That happens when neither a gateway pool nor timers are set.
    post_vote(request, [&answer](Reply r) { answer = std::move(r); });
    return answer;
  }
  if (path.starts_with("/api/votes/")) {
    if (!get) return wrong_method();
    // The rest of the path is the payment id; vote_status checks it with plain_id.
    return vote_status(path.substr(std::string_view("/api/votes/").size()));
  }
  if (path == "/api/webhooks/asaas") {
    // The webhook route exists only when the gateway is named "asaas"; otherwise it answers like
    // an unknown path.
    if (std::string_view(gateway_.name()) != "asaas") return not_found();
    return post ? asaas_notice(request) : wrong_method();
  }
  if (path == "/admin/login") {
    if (!post) return wrong_method();
    Reply refusal;
    const auto login = login_checks(request, refusal);
    // login_checks fills `refusal` whenever it returns no login.
    return login ? finish_login(*login) : refusal;
  }
  if (path.starts_with("/admin/")) {
    // Every /admin/ path except /admin/login needs a bearer token. Only its digest reaches the
    // store, which checks it against the current time.
    const std::string token = bearer_token(request.authorization);
    if (token.empty() || !store_.token_valid(token_digest(token), clock_())) {
      return error_reply(401, "Sessão do admin expirada ou inválida. Entre de novo.");
    }
    if (path == "/admin/logout") {
      if (!post) return wrong_method();
      // Ends only the token presented in this request.
      store_.end_token(token_digest(token));
      return json_reply(200, {{"ok", true}});
    }
    return admin(request, path);
  }
  return not_found();
}

// Until this is called, charges and login checks run on the calling thread and no deadline timer
// is armed.
void VoteService::run_slow_work_on(BoundedPool& gateway_calls, BoundedPool& password_checks, Timers& timers) {
  gateway_calls_ = &gateway_calls;
  password_checks_ = &password_checks;
  timers_ = &timers;
}

void VoteService::handle_async(const Request& request, Respond respond) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  // Vote posts always go through post_vote, which uses the pools when set. Login is deferred only
  // when a password pool exists; every other request is answered right away by handle().
  if (request.method == "POST" && path == "/api/votes") return post_vote(request, std::move(respond));
  if (request.method == "POST" && path == "/admin/login" && password_checks_) {
    return login_async(request, std::move(respond));
  }
  respond(handle(request));
}

// Checks first, then the charge: on the gateway pool when there is one (else right here), bounded by one
// deadline for all its gateway calls. A charge the gateway made after the deadline stays pending under its
// reference, never shown, so a payment of it is still handled like any other.
void VoteService::post_vote(const Request& request, Respond respond) {
  // Rate-limited per client network before the body is even parsed.
  if (!charges_.allow(client_network(request.client), clock_())) {
    return respond(error_reply(429, "Muitos pedidos de Pix deste endereço. Espere um minuto e tente de novo."));
  }
  auto vote = parse_vote_request(request.body);
  if (!vote.value) return respond(error_reply(400, vote.error));
  // The key is validated before it is used to look anything up.
  if (request.idempotency_key && !plain_id(*request.idempotency_key)) {
    return respond(error_reply(400, "Chave de repetição inválida."));
  }
  // A repeat of a charge already made gets its answer whatever the session does now.
  if (request.idempotency_key) {
    // An answer is kept for a key only after a charge succeeded in time. A claimed key with an
    // empty answer is left to begin_charge and await_key.
    if (auto held = store_.charge_key(*request.idempotency_key); held && !held->second.empty()) {
      return respond(stored_answer(held->second));
    }
  }
  const auto now = clock_();
  const auto session = store_.current_session();
  // Repeats were answered above, so a repeat still gets its answer after the session has ended.
  if (!session || remaining_ms(*session, now) <= 0) {
    return respond(error_reply(409, "Nenhuma sessão no ar. Aguarde o admin começar a sessão."));
  }
  // Refuses near the end. With the default 20000 ms margin and 15000 ms left, the vote gets 409
  // even though the session is still open.
  if (remaining_ms(*session, now) < options_.charge_margin_ms) {
    return respond(
        error_reply(409, "A rodada está terminando e o seu Pix não chegaria a tempo. Espere a próxima rodada."));
  }
  // Whole reais become cents, and the payment's vote count is the value in reais: 5 reais gives
  // 500 cents and 5 votes. The payment starts "pending" with no gateway reference.
  const std::int64_t cents = vote.value->reais * 100;
  auto prepared = std::make_shared<PreparedVote>(PreparedVote{Payment{new_id(),
                                                                      session->id,
                                                                      now,
                                                                      vote.value->voter_name,
                                                                      vote.value->urna,
                                                                      cents,
                                                                      vote.value->reais,
                                                                      "pending",
                                                                      gateway_.name(),
                                                                      {}},
                                                              vote.value->voter_cpf,
                                                              request.idempotency_key,
                                                              {}});
  // One steady-clock deadline covers waiting on a held key and every gateway call, so changes to
  // the wall clock cannot move it.
  begin_charge(std::move(prepared),
               std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.charge_deadline_ms),
               std::move(respond));
}

namespace {

Reply charge_timed_out() { return error_reply(504, "O Pix não pôde ser gerado agora. Tente de novo em instantes."); }

}  // namespace

void VoteService::begin_charge(std::shared_ptr<PreparedVote> vote, SteadyTime deadline, Respond respond) {
  const auto& id = vote->payment.id;
  // The claim also gets a cutoff 24 hours before now. If the key is already held, this request
  // waits for that one's answer instead of charging.
  if (vote->key && !store_.claim_charge_key(*vote->key, id, clock_(), clock_() - 24LL * 3600 * 1000)) {
    return await_key(std::move(vote), deadline, std::move(respond));
  }
  // Stored before the gateway hears of it, so a notification that beats our answer finds the payment.
  store_.add_payment(vote->payment);
  // Shared by the deadline timer, the job and a refused submit. Whichever flips it first with
  // exchange(true) is the only one that answers.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  if (timers_) {
    // On the deadline: frees the key so a repeat may try again, and answers 504. The payment row
    // stays.
    timers_->at(deadline, [this, vote, answered, respond] {
      if (answered->exchange(true)) return;
      try {
        if (vote->key) store_.release_charge_key(*vote->key, vote->payment.id);
      } catch (const std::exception& e) {
        std::cerr << "zunivo-server: erro ao liberar a chave de repetição: " << e.what() << "\n";
      }
      respond(charge_timed_out());
    });
  }
  auto job = [this, vote, deadline, answered, respond] {
    ChargeResult result;
    try {
      // The job may start late from the pool's queue. Past the deadline, the gateway is not called
      // and the result carries an error instead.
      if (std::chrono::steady_clock::now() < deadline) {
        ChargeRequest charge{vote->payment.id, vote->payment.amount_cents, vote->payment.voter_name, vote->cpf, {},
                             deadline};
        const std::string hash = cpf_key(vote->cpf);
        // The customer id kept for this CPF's keyed hash. It stays empty when no valid customer
        // key is configured.
        if (!hash.empty()) vote->known_customer = store_.gateway_customer(gateway_.name(), hash).value_or("");
        charge.customer_id = vote->known_customer;
        result = gateway_.create_charge(charge);
      } else {
        result.error = "O Pix não pôde ser gerado agora. Tente de novo em instantes.";
      }
      // in_time is true only when this call flipped the flag. charge_done still records the
      // customer and gateway reference after a late finish.
      charge_done(*vote, result, !answered->exchange(true), respond);
    } catch (const std::exception& e) {
      std::cerr << "zunivo-server: erro interno: " << e.what() << "\n";
      // Answers 500 only if nothing has answered yet.
      if (!answered->exchange(true)) respond(error_reply(500, "Erro interno no servidor. Tente de novo."));
    }
  };
  // Without a pool, the gateway call runs on this thread, and respond is called before returning.
  if (!gateway_calls_) return job();
  // A full pool undoes the stored payment and the key claim before answering 503.
  if (!gateway_calls_->submit(std::move(job))) {
    store_.remove_pending(id);
    if (vote->key) store_.release_charge_key(*vote->key, id);
    if (!answered->exchange(true))
      respond(error_reply(503, "Muitos pedidos de Pix agora. Tente de novo em instantes."));
  }
}

void VoteService::charge_done(const PreparedVote& vote, const ChargeResult& result, bool in_time, Respond respond) {
  const auto& p = vote.payment;
  // A customer id is stored only when the gateway returned one that differs from the one already
  // known.
  if (result.charge && !result.charge->customer_id.empty() && result.charge->customer_id != vote.known_customer) {
    if (const std::string hash = cpf_key(vote.cpf); !hash.empty()) {
      store_.put_gateway_customer(gateway_.name(), hash, result.charge->customer_id);
    }
  }
  // The gateway's reference is saved only when it differs from our payment id.
  if (result.charge && result.charge->gateway_ref != p.id) store_.set_gateway_ref(p.id, result.charge->gateway_ref);
  // With no charge made, the pending row is removed, whether or not the answer was in time.
  if (!result.charge) store_.remove_pending(p.id);
  if (!in_time) return;  // the deadline already answered and freed the key
  if (!result.error.empty()) {
    if (vote.key) store_.release_charge_key(*vote.key, p.id);
    return respond(error_reply(502, result.error));
  }
  const json body = {{"id", p.id},
                     {"votes", p.votes},
                     {"urna", p.urna},
                     {"status", "pending"},
                     {"amountCents", p.amount_cents},
                     {"sessionId", p.session_id},
                     {"pix", {{"image", result.charge->image_base64}, {"payload", result.charge->payload}}}};
  // The exact body is kept under the key, so a repeat gets the same answer byte for byte.
  if (vote.key) store_.keep_charge_answer(*vote.key, p.id, body.dump());
  respond(json_reply(200, body));
}

// A repeat while the first request with its key is still being made: waits for its answer, or makes the charge
// itself once a failure has freed the key.
void VoteService::await_key(std::shared_ptr<PreparedVote> vote, SteadyTime deadline, Respond respond) {
  // Re-read on each poll, every 50 ms.
  const auto held = store_.charge_key(*vote->key);
  // The key is gone, freed by a failure, so this request claims it and charges itself with the
  // same deadline.
  if (!held) return begin_charge(std::move(vote), deadline, std::move(respond));
  if (!held->second.empty()) return respond(stored_answer(held->second));
  const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  // Without timers there is no waiting: a held key answers 504 at once, as it does when the next
  // poll would fall at or past the deadline.
  if (!timers_ || next >= deadline) return respond(charge_timed_out());
  // The copies of `vote` and `respond` keep them alive across polls.
  timers_->at(next, [this, vote, deadline, respond] {
    try {
      await_key(vote, deadline, respond);
    } catch (const std::exception& e) {
      std::cerr << "zunivo-server: erro interno: " << e.what() << "\n";
      respond(error_reply(500, "Erro interno no servidor. Tente de novo."));
    }
  });
}

std::string VoteService::cpf_key(const std::string& cpf) const {
  // The key must be exactly crypto_generichash_KEYBYTES long. Otherwise the empty string means no
  // customer is looked up or stored.
  if (options_.customer_key.size() != crypto_generichash_KEYBYTES) return {};
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(cpf.data()), cpf.size(),
                     reinterpret_cast<const unsigned char*>(options_.customer_key.data()),
                     options_.customer_key.size());
  char hex[sizeof digest * 2 + 1];
  // A 32-byte BLAKE2b digest keyed by customer_key becomes 64 hex characters; `hex` has room for
  // the terminating NUL.
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

Reply VoteService::vote_status(const std::string& id) {
  // A malformed id gets the same 404 as an unknown one, without a lookup.
  const auto payment = plain_id(id) ? store_.payment(id) : std::nullopt;
  if (!payment) return error_reply(404, "Pagamento não encontrado.");
  return json_reply(200, vote_view(*payment, clock_()));
}

Reply VoteService::asaas_notice(const Request& request) {
  // An empty configured token refuses every notice.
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
  // Events other than paid, refund or deleted are acknowledged with 200 and otherwise ignored.
  if (!paid && !refund && !deleted) return ok();

  // The notice must name the payment both ways, and a paid one its exact value. Logged by our ids and the
  // gateway's only: never a name, a CPF or a token.
  const auto ignore = [&](const char* why) {
    std::cerr << "zunivo-server: notificação " << notice.event << " ignorada (" << why << "): referência "
              << (plain_id(notice.external_ref) ? notice.external_ref : std::string("inválida")) << ", Asaas "
              << (plain_id(notice.gateway_ref) ? notice.gateway_ref : std::string("inválido")) << "\n";
    return ok();
  };
  // Ignored notices also answer 200; only the reason and the valid-looking references are logged.
  const auto payment = plain_id(notice.external_ref) ? store_.payment(notice.external_ref) : std::nullopt;
  if (!payment) return ignore("pagamento desconhecido");
  // The charge's answer has not been stored yet: the gateway retries, and by then we know its id.
  if (payment->gateway_ref.empty()) return error_reply(503, "Pagamento ainda sendo registrado. Tente de novo.");
  if (notice.gateway_ref != payment->gateway_ref) return ignore("id do Asaas não confere");
  if (paid) {
    // The amount is compared in exact cents: a 499-cent notice for a 500-cent payment is ignored.
    if (notice.value_cents != payment->amount_cents) return ignore("valor não confere");
    confirm(payment->id);
  } else if (refund) {
    // A refund notice without its refunds list means the whole value.
    const bool partial = notice.event == "PAYMENT_PARTIALLY_REFUNDED";
    // A partial refund uses the listed cents even when zero. Other refund events use them when
    // positive, else the whole amount: PAYMENT_REFUNDED with 0 listed on a 500-cent payment
    // refunds 500.
    const std::int64_t cents = partial || notice.refunded_cents > 0 ? notice.refunded_cents : payment->amount_cents;
    refund_notice(payment->id, cents);
  } else if (store_.cancel_pending(payment->id)) {
    store_.publish(payment_event(payment->id, "expired"));
  }
  return ok();
}

std::optional<Login> VoteService::login_checks(const Request& request, Reply& refusal) {
  // The rate limit comes before parsing, so refused attempts never reach the password check.
  if (!logins_.allow(client_network(request.client), clock_())) {
    refusal = error_reply(429, "Muitas tentativas de login. Espere um minuto e tente de novo.");
    return std::nullopt;
  }
  auto login = parse_login(request.body);
  // A parse error sets the refusal; a successful parse leaves it untouched.
  if (!login.value) refusal = error_reply(400, login.error);
  return std::move(login.value);
}

// Argon2 takes tens of milliseconds and much memory: on a small pool of its own, never on a request thread.
void VoteService::login_async(const Request& request, Respond respond) {
  Reply refusal;
  auto login = login_checks(request, refusal);
  if (!login) return respond(std::move(refusal));
  auto job = [this, login = std::move(*login), respond] {
    try {
      respond(finish_login(login));
    } catch (const std::exception& e) {
      std::cerr << "zunivo-server: erro interno: " << e.what() << "\n";
      respond(error_reply(500, "Erro interno no servidor. Tente de novo."));
    }
  };
  // Non-null here, because handle_async calls this only when the password pool exists.
  if (!password_checks_->submit(std::move(job))) {
    respond(error_reply(503, "Muitas tentativas de login agora. Tente de novo em instantes."));
  }
}

Reply VoteService::finish_login(const Login& login) {
  // Both checks always run, and one message covers either failure.
  const bool email_ok = same_secret(lower_ascii(login.email), lower_ascii(options_.admin_email));
  const bool password_ok = verify_password(options_.admin_password_hash, login.password);
  if (!email_ok || !password_ok) return error_reply(403, "E-mail ou senha recusados.");
  const std::string token = new_token();
  const auto now = clock_();
  // The store keeps only the token's digest; the token itself is returned once, with the same
  // expiry.
  store_.add_token(token_digest(token), now + kTokenLifetimeMs, now);
  return json_reply(200, {{"token", token}, {"expiresAt", now + kTokenLifetimeMs}});
}

Reply VoteService::admin(const Request& request, const std::string& path) {
  const bool get = request.method == "GET", post = request.method == "POST";
  if (path == "/admin/round") {
    // GET reads the round; POST on this path opens a session through session_command.
    if (get) return admin_round();
    if (post) return session_command(path, request.body);
    return wrong_method();
  }
  if (path.starts_with("/admin/round/")) return post ? session_command(path, request.body) : wrong_method();
  if (path == "/admin/rounds") {
    if (!get) return wrong_method();
    // Money for up to kHistoryLimit sessions, turned into a map for session_history.
    const auto money = store_.session_money(kHistoryLimit);
    return json_reply(200, session_history(store_.sessions(kHistoryLimit), clock_(), {money.begin(), money.end()}));
  }
  if (path == "/admin/payments") {
    if (!get) return wrong_method();
    // The roundId filter is empty when absent or badly encoded.
    return json_reply(200, payment_list(store_.payments(query_value(request.target, "roundId"), kPaymentsLimit)));
  }
  constexpr std::string_view kPayments = "/admin/payments/", kConfirm = "/confirm", kRefund = "/refund";
  // The size check demands a non-empty id between prefix and suffix, so "/admin/payments/refund"
  // cannot match with the two overlapping. "/admin/payments/abc/refund" gives the id "abc".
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

Reply VoteService::admin_round() {
  const auto session = shown_session();
  // The admin view keeps the session after its clock ran out.
  auto view = round_view(session, clock_(), true);
  // Read with the score, so the desk never shows simulated votes as if they were paid.
  view["simulated"] = simulated_view(session ? store_.money_of(session->id) : SessionMoney{});
  return json_reply(200, view);
}

Reply VoteService::session_command(const std::string& path, const std::string& body) {
  const auto now = clock_();
  if (path == "/admin/round/close") {
    // The marker is sent only if a session was actually closed; the round is returned either way.
    if (store_.close_session(now)) round_changed();
    return admin_round();
  }
  // The body is not read for a fake vote.
  if (path == "/admin/round/fake-vote") return fake_vote();
  if (path == "/admin/round/loop") {
    const auto loop = parse_loop_body(body);
    if (!loop.value) return error_reply(400, loop.error);
    if (!store_.set_loop(*loop.value)) return error_reply(409, "Nenhuma sessão aberta.");
    round_changed();
    return admin_round();
  }
  // These four paths share parse_session_body; any other path under /admin/round/ is 404.
  const bool known = path == "/admin/round" || path == "/admin/round/duration" || path == "/admin/round/restart" ||
                     path == "/admin/round/continue";
  if (!known) return not_found();
  const auto spec = parse_session_body(body);
  if (!spec.value) return error_reply(400, spec.error);

  if (path == "/admin/round/duration") {
    const auto current = store_.current_session();
    // Only a running session can change duration; the same body also sets its loop.
    if (!current || remaining_ms(*current, now) <= 0) return no_session();
    store_.set_duration(spec.value->duration_ms);
    store_.set_loop(spec.value->loop);
  } else if (path == "/admin/round/continue") {
    if (!store_.continue_session(*spec.value, now)) return error_reply(409, "Nenhuma sessão para continuar.");
  } else {
    store_.open_session(*spec.value, now);  // a new session, or a restart: a new id, the votes at zero
  }
  // One marker after whichever of the three changes was made.
  round_changed();
  return admin_round();
}

Reply VoteService::fake_vote() {
  static constexpr const char* kNames[] = {"Ana Simulada",  "Bruno Simulado", "Carla Simulada",
                                           "Davi Simulado", "Elis Simulada",  "Fábio Simulado"};
  static constexpr const char* kSides[] = {"left", "right", "nulo"};
  const auto now = clock_();
  const auto session = store_.current_session();
  if (!session || remaining_ms(*session, now) <= 0) return no_session();
  // randombytes_uniform(10) gives 0 to 9, so 1 to 10 votes.
  const std::int64_t votes = 1 + randombytes_uniform(10);
  // Zero cents, status "simulated" and gateway "simulado", so simulated_view can count it apart
  // from paid votes.
  Payment payment{new_id(),
                  session->id,
                  now,
                  kNames[randombytes_uniform(std::size(kNames))],
                  kSides[randombytes_uniform(std::size(kSides))],
                  0,
                  votes,
                  "simulated",
                  "simulado",
                  {}};
  store_.add_simulated(payment);
  // Published like a counted payment, so streams show it as a vote.
  store_.publish(vote_event({payment.id, payment.urna, payment.votes, payment.voter_name}));
  return admin_round();
}

Reply VoteService::confirm_sandbox(const std::string& id) {
  // Sandbox only; under any other gateway the route answers 404.
  if (std::string_view(gateway_.name()) != "sandbox") return not_found();
  const auto status = plain_id(id) ? store_.payment_status(id) : std::nullopt;
  // Simulated payments cannot be confirmed and are reported as not found.
  if (!status || *status == "simulated") return error_reply(404, "Pagamento não encontrado.");
  return json_reply(200, {{"status", confirm(id)}});
}

Reply VoteService::retry_refund(const std::string& id) {
  const auto before = plain_id(id) ? store_.payment(id) : std::nullopt;
  if (!before) return error_reply(404, "Pagamento não encontrado.");
  // The store refuses when no refund is pending, which answers 409.
  if (!store_.retry_refund(id, clock_())) return error_reply(409, "Este pagamento não tem devolução pendente.");
  // Republishes "late" and wakes the refund worker, as confirm does for a late payment.
  store_.publish(payment_event(id, "late"));
  if (wake_refunds_) wake_refunds_();
  const auto after = store_.payment(id);
  // Falls back to the earlier read if the row can no longer be read.
  return json_reply(200, payment_item(after ? *after : *before));
}

void VoteService::tick() {
  const auto now = clock_();
  // A marker is sent only when a looped session was restarted.
  if (store_.restart_looped(now)) round_changed();
  if (options_.sandbox_confirm_ms && std::string_view(gateway_.name()) == "sandbox") {
    // With the delay set and the sandbox gateway, each tick confirms every pending sandbox payment
    // created more than that delay ago.
    for (const auto& id : store_.pending_before("sandbox", now - *options_.sandbox_confirm_ms)) confirm(id);
  }
}

}  // namespace zunivo::server
