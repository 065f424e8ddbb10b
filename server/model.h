// The records the vote server keeps: sessions (rounds) and payments, with their clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zunivo::server {

struct Score {
  std::int64_t left = 0, right = 0, nulo = 0;
};

struct SessionSpec {
  std::string left_label = "22";
  std::string right_label = "13";
  std::int64_t duration_ms = 7 * 60000;
  bool loop = false;
};

struct Session {
  std::string id;
  std::int64_t started_at = 0;  // ms since 1970
  std::int64_t duration_ms = 0;
  std::string left_label, right_label;
  bool loop = false;
  bool closed = false;  // closed by the admin or replaced by a new session
  Score score;
  std::int64_t amount_cents = 0;  // paid money only, never simulated votes, less what was given back
  // A continue moves started_at; the history still needs when the session first opened and how long it was on
  // the air across all its runs.
  std::int64_t opened_at = 0;
  std::int64_t ran_before_ms = 0;  // the runs before the current one
  std::int64_t runs = 1;
  std::optional<std::int64_t> closed_at;
};

// What the admin's history adds to a session: money that arrived too late and money given back.
struct SessionMoney {
  std::int64_t late_count = 0, late_cents = 0;
  std::int64_t refunded_count = 0, refunded_cents = 0;
  std::int64_t refund_failed = 0;
  // Votes made by the admin's simulation: in the score, never money.
  std::int64_t simulated_count = 0, simulated_votes = 0;
};

// How long a looped session shows its winner before the next one opens by itself.
constexpr std::int64_t kLoopExposureMs = 6000;

std::int64_t remaining_ms(const Session& s, std::int64_t now);
// "open" while the clock runs, "ended" once it ran out, "closed" after the admin closed or replaced it.
std::string session_status(const Session& s, std::int64_t now);
bool loop_restart_due(const Session& s, std::int64_t now);
// Time on the air: the earlier runs plus the current one up to the first of its clock's end, its close and now.
std::int64_t ran_ms(const Session& s, std::int64_t now);
// The current run's length up to the first of `now`, its clock's end and its close.
std::int64_t run_length(const Session& s, std::int64_t now);

struct Payment {
  std::string id;
  std::string session_id;
  std::int64_t created_at = 0;
  std::string voter_name;
  std::string urna;  // left, right or nulo
  std::int64_t amount_cents = 0;
  std::int64_t votes = 0;
  std::string status;  // pending, confirmed, simulated, late, refunded, cancelled
  std::string gateway;
  std::string gateway_ref;
};

// A payment as stored, with what happened to it after the charge.
struct PaymentRecord : Payment {
  std::optional<std::int64_t> confirmed_at;
  std::int64_t refunded_cents = 0;
  std::string refund_status;  // empty, pending, done or failed
  std::string refund_error;   // the gateway's reason for a failed refund
  std::optional<std::int64_t> refund_at;
  // When its session stopped taking votes; nothing while it still runs.
  std::optional<std::int64_t> session_ended_at;
};

// What a paid notice did to a payment: counted in its running session, late (to be refunded), or nothing
// (already settled, or unknown).
struct PaidOutcome {
  enum Kind { kNothing, kCounted, kLate } kind = kNothing;
  std::string payment_id;
  std::string urna;
  std::int64_t votes = 0;
  std::string voter_name;
};

// What a refund, chargeback or deletion notice changed; `score_changed` when a running session lost votes.
struct RefundOutcome {
  bool changed = false;
  bool score_changed = false;
  std::string status;  // the payment's status afterwards
};

// What a confirmed (or simulated) payment tells the event streams.
struct ConfirmedVote {
  std::string payment_id;
  std::string urna;
  std::int64_t votes = 0;
  std::string voter_name;
};

}  // namespace zunivo::server
