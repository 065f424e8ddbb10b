// The routes of the vote server as plain functions of a request: votes and their Pix charges, sessions,
// payments, admin login and the gateway's notifications. Timed work (a looped session's restart, sandbox
// charges confirmed after a delay) runs in tick().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "admin_auth.h"
#include "gateway.h"
#include "http_types.h"
#include "requests.h"
#include "store.h"

namespace zunivo::server {

using Clock = std::function<std::int64_t()>;
std::int64_t system_clock_ms();

struct ServiceOptions {
  std::string admin_email;
  std::string admin_password_hash;  // Argon2id
  std::optional<std::int64_t> sandbox_confirm_ms;
  std::string asaas_webhook_token;
  std::int64_t charge_deadline_ms = 10000;
  std::int64_t charge_margin_ms = 20000;
  std::string customer_key;  // secret key of the CPF's keyed hash (32 bytes)
};

class BoundedPool;
class Timers;

class VoteService {
 public:
  // `broadcast` receives each event's JSON for every open stream of this instance.
  VoteService(Store& store, PixGateway& gateway, ServiceOptions options, Clock clock,
              std::function<void(const std::string&)> broadcast);

  Reply handle(const Request& request);
  // Like handle(), with charges and login checks off the calling thread once slow work has its pools; the
  // answer comes through `respond`, perhaps later and from another thread.
  void handle_async(const Request& request, Respond respond);
  void run_slow_work_on(BoundedPool& gateway_calls, BoundedPool& password_checks, Timers& timers);
  // The first event of a new stream.
  std::string round_event();
  void tick();
  // Called whenever a refund may be due (a payment became late, or the admin asked again).
  void on_refund_due(std::function<void()> wake) { wake_refunds_ = std::move(wake); }

 private:
  // The running session, else the one that ended last.
  std::optional<Session> shown_session();
  struct PreparedVote {
    Payment payment;
    std::string cpf;
    std::optional<std::string> key;
    std::string known_customer;  // the gateway's customer already kept for this CPF
  };
  using SteadyTime = std::chrono::steady_clock::time_point;
  void post_vote(const Request& request, Respond respond);
  void begin_charge(std::shared_ptr<PreparedVote> vote, SteadyTime deadline, Respond respond);
  void await_key(std::shared_ptr<PreparedVote> vote, SteadyTime deadline, Respond respond);
  void charge_done(const PreparedVote& vote, const ChargeResult& result, bool answered_in_time, Respond respond);
  std::string cpf_key(const std::string& cpf) const;
  void login_async(const Request& request, Respond respond);
  std::optional<Login> login_checks(const Request& request, Reply& refusal);
  Reply finish_login(const Login& login);
  Reply vote_status(const std::string& id);
  Reply asaas_notice(const Request& request);
  Reply admin(const Request& request, const std::string& path);
  Reply session_command(const std::string& path, const std::string& body);
  Reply fake_vote();
  Reply confirm_sandbox(const std::string& id);
  Reply admin_round();
  // The payment's status after a paid notice.
  std::string confirm(const std::string& payment_id);
  void refund_notice(const std::string& payment_id, std::int64_t refunded_cents);
  Reply retry_refund(const std::string& id);
  void log_refused_webhook();
  void round_changed();
  void on_store_event(const std::string& text);

  Store& store_;
  PixGateway& gateway_;
  ServiceOptions options_;
  Clock clock_;
  std::function<void(const std::string&)> broadcast_;
  RateLimiter charges_{10, 6000};  // ten at once, then one every six seconds per address
  RateLimiter logins_{5, 12000};   // five at once, then one every twelve seconds per address
  BoundedPool* gateway_calls_ = nullptr;
  BoundedPool* password_checks_ = nullptr;
  Timers* timers_ = nullptr;
  std::function<void()> wake_refunds_;
  std::mutex refused_mutex_;
  std::int64_t refused_unlogged_ = 0;
  std::optional<std::int64_t> refused_logged_at_;
};

}  // namespace zunivo::server
