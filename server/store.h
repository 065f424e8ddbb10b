// Everything a restart needs, behind one interface with two back-ends: SQLite (one machine) and PostgreSQL
// (several instances sharing one database). Every change that must happen once — a payment confirmed, a
// looped session restarted — is a conditional update, so only the caller that changed the row acts on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model.h"

namespace zunivo::server {

class Store {
 public:
  virtual ~Store() = default;

  // The latest session not closed (running or with its clock run out).
  virtual std::optional<Session> current_session() = 0;
  // Closes the current session, if any, and opens a new one.
  virtual Session open_session(const SessionSpec& spec, std::int64_t now) = 0;
  // The current session's new length; nothing when there is no current session.
  virtual std::optional<Session> set_duration(std::int64_t duration_ms) = 0;
  // The current session runs again from `now` for the requested length, keeping its votes.
  virtual std::optional<Session> continue_session(const SessionSpec& spec, std::int64_t now) = 0;
  virtual std::optional<Session> set_loop(bool loop) = 0;
  // The session closed by this call; nothing when none was open.
  // `now` is recorded as the moment it closed (0 when unknown).
  virtual std::optional<Session> close_session(std::int64_t now = 0) = 0;
  // When the current session loops and its winner has been shown long enough: closes it and opens the next,
  // once across every instance. The new session, for the caller that made it.
  virtual std::optional<Session> restart_looped(std::int64_t now) = 0;
  // Newest first.
  virtual std::vector<Session> sessions(std::size_t limit) = 0;

  virtual void add_payment(const Payment& payment) = 0;
  virtual void set_gateway_ref(const std::string& payment_id, const std::string& gateway_ref) = 0;
  virtual void remove_pending(const std::string& payment_id) = 0;
  virtual std::optional<std::string> payment_status(const std::string& payment_id) = 0;
  virtual std::optional<std::string> payment_by_gateway_ref(const std::string& gateway_ref) = 0;
  // pending → confirmed by one conditional update (a session's score is summed from its payments); the vote
  // only for the call that made the change.
  virtual std::optional<ConfirmedVote> confirm_payment(const std::string& payment_id, std::int64_t now) = 0;
  // A paid notice, decided in one transaction against the payment's session: counted while the session runs,
  // late (its refund pending) once it ended, closed or was replaced; nothing for a payment already settled.
  virtual PaidOutcome settle_paid(const std::string& payment_id, std::int64_t now) = 0;
  // Money given back by the gateway (refund or chargeback), `refunded_cents` in total so far; repeated and
  // out-of-order notices give the same result.
  virtual RefundOutcome record_refund(const std::string& payment_id, std::int64_t refunded_cents, std::int64_t now) = 0;
  // The gateway deleted a charge: pending → cancelled.
  virtual bool cancel_pending(const std::string& payment_id) = 0;
  virtual std::optional<PaymentRecord> payment(const std::string& payment_id) = 0;
  // Late payments whose refund is pending and not taken by another worker within `lease_ms`; each returned
  // one is taken by this call.
  virtual std::vector<PaymentRecord> take_refunds(std::int64_t now, std::int64_t lease_ms, std::size_t limit) = 0;
  // The end of a refund attempt: done (the money recorded as given back) or failed with the gateway's reason.
  virtual bool finish_refund(const std::string& payment_id, bool done, const std::string& error, std::int64_t now) = 0;
  // A failed or pending refund of a late payment goes back to pending; false when it has none.
  virtual bool retry_refund(const std::string& payment_id, std::int64_t now) = 0;
  // Late and refunded money and simulated votes per session, for the history.
  virtual std::vector<std::pair<std::string, SessionMoney>> session_money(std::size_t limit) = 0;
  // The same for one session (zero when it has none of them).
  virtual SessionMoney money_of(const std::string& session_id) = 0;
  // A simulated payment, counted in votes and never in money.
  virtual void add_simulated(const Payment& payment) = 0;
  // Newest first; all sessions when `session_id` is empty.
  virtual std::vector<PaymentRecord> payments(const std::string& session_id, std::size_t limit) = 0;
  // Pending charges of this gateway created at or before `created_before`.
  virtual std::vector<std::string> pending_before(const std::string& gateway, std::int64_t created_before) = 0;

  // Server settings kept with the data (the generated admin password's hash). True when this call stored it.
  virtual bool put_setting_if_absent(const std::string& key, const std::string& value) = 0;
  virtual std::optional<std::string> setting(const std::string& key) = 0;

  // Idempotency keys of charges: a key claimed by this call (true) belongs to `payment_id` until its answer is
  // kept or the key is released; keys older than `forget_before` are dropped on the way.
  virtual bool claim_charge_key(const std::string& key, const std::string& payment_id, std::int64_t now,
                                std::int64_t forget_before) = 0;
  // The key's payment and kept answer (empty while the charge is still being made); nothing when free.
  virtual std::optional<std::pair<std::string, std::string>> charge_key(const std::string& key) = 0;
  virtual void keep_charge_answer(const std::string& key, const std::string& payment_id, const std::string& answer) = 0;
  virtual void release_charge_key(const std::string& key, const std::string& payment_id) = 0;

  // The gateway's customer for a voter, found by a keyed hash of the CPF (never the CPF).
  virtual std::optional<std::string> gateway_customer(const std::string& gateway, const std::string& cpf_key) = 0;
  virtual void put_gateway_customer(const std::string& gateway, const std::string& cpf_key,
                                    const std::string& customer_id) = 0;

  // Admin tokens, by digest only.
  virtual void add_token(const std::string& digest, std::int64_t expires_at, std::int64_t now) = 0;
  virtual bool token_valid(const std::string& digest, std::int64_t now) = 0;
  virtual void end_token(const std::string& digest) = 0;
  // Ends every token and keeps `value` under `key`: the password the tokens from now on were given for.
  virtual void end_tokens_for(const std::string& key, const std::string& value) = 0;

  // Events for the streams of every instance sharing this store, in the order they were published.
  virtual void publish(const std::string& text) = 0;
  virtual void listen(std::function<void(const std::string&)> on_event) = 0;
};

// `group_commit` off only to measure what it buys.
std::unique_ptr<Store> open_sqlite_store(const std::string& path, bool group_commit = true);
std::unique_ptr<Store> open_postgres_store(const std::string& url);

// A fresh random id of 24 lower-case hex digits (also a valid Pix transaction id).
std::string new_id();

}  // namespace zunivo::server
