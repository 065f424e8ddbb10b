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
  virtual std::optional<Session> close_session() = 0;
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
  // A simulated payment, counted in votes and never in money.
  virtual void add_simulated(const Payment& payment) = 0;
  // Newest first; all sessions when `session_id` is empty.
  virtual std::vector<Payment> payments(const std::string& session_id, std::size_t limit) = 0;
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

  // Events for the streams of every instance sharing this store, in the order they were published.
  virtual void publish(const std::string& text) = 0;
  virtual void listen(std::function<void(const std::string&)> on_event) = 0;
};

std::unique_ptr<Store> open_sqlite_store(const std::string& path);
std::unique_ptr<Store> open_postgres_store(const std::string& url);

// A fresh random id of 24 lower-case hex digits (also a valid Pix transaction id).
std::string new_id();

}  // namespace zunivo::server
