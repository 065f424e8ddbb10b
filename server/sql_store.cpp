/*
 * Implements the Store interface on top of an SqlBackend, which supplies the connections, the
 * schema, the row-lock suffix, group commit and publish/listen. Each call borrows a pooled
 * connection through a Lease and runs either one statement or a transaction, serialised for
 * session changes and plain for payment changes. Scores and net amounts are never stored; they are
 * summed from payment rows each time a session is read. Many checks on state are conditional
 * UPDATE … RETURNING statements, so concurrent callers and instances see at most one winner. Paid
 * notices go through GroupCommit when the backend asks for it, and through one transaction each
 * otherwise.
 */
#include "sql_store.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "group_commit.h"

namespace zunivo::server {

// Twelve random bytes from libsodium become 24 lowercase hex characters; the buffer holds 25 bytes
// to leave room for the terminator that sodium_bin2hex writes.
std::string new_id() {
  unsigned char bytes[12];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

namespace {

// Queries as literals, put together at compile time. A session's score is summed from its payments when read,
// so a confirmation writes one row and confirmations never queue behind one hot counter.
#define COUNTED(condition) \
  "(SELECT COALESCE(SUM(p.votes), 0) FROM payments p WHERE p.session_id = s.id AND " condition ")"
// Only confirmed and simulated payments add votes to a side, so pending, late, cancelled and
// refunded rows never move the score. `side` is pasted into the SQL text, so it must be a string
// literal such as "left".
#define COUNTED_SIDE(side) COUNTED("p.status IN ('confirmed', 'simulated') AND p.urna = '" side "'")
// Column order is the contract with session_from: 7–9 are the left, right and nulo scores, and 10
// is money kept from confirmed payments only. Column 11 falls back to started_at when opened_at is
// NULL. The trailing space lets callers append WHERE or ORDER BY directly.
#define SESSION_SELECT \
  "SELECT s.id, s.started_at, s.duration_ms, s.left_label, s.right_label, s.looped, s.closed, "             \
  COUNTED_SIDE("left") ", " COUNTED_SIDE("right") ", " COUNTED_SIDE("nulo") ", "                              \
  "(SELECT COALESCE(SUM(p.amount_cents - p.refunded_cents), 0) FROM payments p WHERE p.session_id = s.id AND " \
  "p.status = 'confirmed'), COALESCE(s.opened_at, s.started_at), s.ran_before_ms, s.runs, s.closed_at "         \
  "FROM sessions s "
// Fifteen columns, read by position in payment_from; PAYMENT_RETURNING below must list the same
// columns in the same order.
#define PAYMENT_COLUMNS                                                                                    \
  "p.id, p.session_id, p.created_at, p.voter_name, p.urna, p.amount_cents, p.votes, p.status, p.gateway, " \
  "p.gateway_ref, p.confirmed_at, p.refunded_cents, p.refund_status, p.refund_error, p.refund_at"
// The same columns as PAYMENT_COLUMNS without the `p.` alias, for RETURNING clauses on payments.
#define PAYMENT_RETURNING                                                                             \
  "id, session_id, created_at, voter_name, urna, amount_cents, votes, status, gateway, gateway_ref, " \
  "confirmed_at, refunded_cents, refund_status, refund_error, refund_at"
// When the payment's session stops (or stopped) taking votes.
#define SESSION_END                                                                                                    \
  "CASE WHEN s.closed = 1 THEN COALESCE(s.closed_at, s.started_at + s.duration_ms) ELSE s.started_at + s.duration_ms " \
  "END"

// Per session: late Pix, money given back, failed refunds and simulated votes; ends with the WHERE to complete.
#define MONEY_SELECT                                                                    \
  "SELECT p.session_id, SUM(CASE WHEN p.status = 'late' THEN 1 ELSE 0 END), "           \
  "SUM(CASE WHEN p.status = 'late' THEN p.amount_cents ELSE 0 END), "                   \
  "SUM(CASE WHEN p.refunded_cents > 0 THEN 1 ELSE 0 END), SUM(p.refunded_cents), "      \
  "SUM(CASE WHEN p.status = 'late' AND p.refund_status = 'failed' THEN 1 ELSE 0 END), " \
  "SUM(CASE WHEN p.status = 'simulated' THEN 1 ELSE 0 END), "                           \
  "SUM(CASE WHEN p.status = 'simulated' THEN p.votes ELSE 0 END) FROM payments p "      \
  "WHERE (p.status IN ('late', 'simulated') OR p.refunded_cents > 0) AND "

// A NULL cell reads as 0; non-numeric text makes std::stoll throw.
std::int64_t number(const std::optional<std::string>& cell) { return cell ? std::stoll(*cell) : 0; }
// A NULL cell reads as the empty string.
std::string text(const std::optional<std::string>& cell) { return cell.value_or(""); }

Session session_from(const SqlRow& r) {
  Session s;
  s.id = text(r[0]);
  s.started_at = number(r[1]);
  s.duration_ms = number(r[2]);
  s.left_label = text(r[3]);
  s.right_label = text(r[4]);
  s.loop = number(r[5]) != 0;
  s.closed = number(r[6]) != 0;
  s.score = {number(r[7]), number(r[8]), number(r[9])};
  s.amount_cents = number(r[10]);
  s.opened_at = number(r[11]);
  s.ran_before_ms = number(r[12]);
  s.runs = number(r[13]);
  // closed_at stays unset for NULL instead of becoming 0, so a closed session with no recorded
  // moment can be told apart.
  if (r[14]) s.closed_at = std::stoll(*r[14]);
  return s;
}

// Keeps NULL distinct from 0 for optional timestamps such as confirmed_at and refund_at.
std::optional<std::int64_t> maybe_number(const std::optional<std::string>& cell) {
  if (!cell) return std::nullopt;
  return std::stoll(*cell);
}

// Column 0 holds the session id, which the callers read themselves; the counts start at column 1.
SessionMoney money_from(const SqlRow& r) {
  SessionMoney m;
  m.late_count = number(r[1]);
  m.late_cents = number(r[2]);
  m.refunded_count = number(r[3]);
  m.refunded_cents = number(r[4]);
  m.refund_failed = number(r[5]);
  m.simulated_count = number(r[6]);
  m.simulated_votes = number(r[7]);
  return m;
}

PaymentRecord payment_from(const SqlRow& r) {
  PaymentRecord p;
  // Aggregate assignment to the Payment base fills its members in declaration order, so that order
  // must match the first ten columns of PAYMENT_COLUMNS.
  static_cast<Payment&>(p) = {text(r[0]),   text(r[1]),   number(r[2]), text(r[3]), text(r[4]),
                              number(r[5]), number(r[6]), text(r[7]),   text(r[8]), text(r[9])};
  p.confirmed_at = maybe_number(r[10]);
  p.refunded_cents = number(r[11]);
  p.refund_status = text(r[12]);
  p.refund_error = text(r[13]);
  p.refund_at = maybe_number(r[14]);
  return p;
}

// Store over SQL, with a fixed pool of connections guarded by mutex_ and available_. Every public
// method holds a Lease for the length of its work.
class SqlStore final : public Store {
  using PaidBatch = GroupCommit<std::pair<std::string, std::int64_t>, PaidOutcome>;

 public:
  // Schema statements and upgrade run on the first connection before any other connection is
  // opened. That first connection always joins the pool, so a pool_size of 0 or 1 still yields one
  // connection.
  explicit SqlStore(std::unique_ptr<SqlBackend> backend) : backend_(std::move(backend)) {
    auto first = backend_->connect();
    for (const auto& statement : backend_->schema()) first->run(statement);
    backend_->upgrade(*first);
    idle_.push_back(std::move(first));
    for (std::size_t i = 1; i < backend_->pool_size(); ++i) idle_.push_back(backend_->connect());
    if (backend_->groups_commits()) {
      // The batcher calls settle on its own batches; without it, settle_paid opens one transaction
      // per notice.
      paid_batch_ = std::make_unique<PaidBatch>([this](const std::vector<PaidBatch::Entry*>& batch) { settle(batch); });
    }
  }

  // A plain read with no transaction, returning the newest open session or nothing.
  std::optional<Session> current_session() override {
    auto c = lease();
    return current(*c);
  }

  // Closing every open session in the same serialised transaction as the insert makes the new
  // session the only open one once it commits.
  Session open_session(const SessionSpec& spec, std::int64_t now) override {
    return transaction(true, [&](SqlConnection& c) {
      c.run("UPDATE sessions SET closed = 1, closed_at = ? WHERE closed = 0", {now});
      return insert_session(c, spec, now);
    });
  }

  std::optional<Session> set_duration(std::int64_t duration_ms) override {
    // Touches every open session and then rereads the newest one; returns nothing when none is
    // open.
    return change("UPDATE sessions SET duration_ms = ? WHERE closed = 0", {duration_ms});
  }

  std::optional<Session> continue_session(const SessionSpec& spec, std::int64_t now) override {
    // Keeps the session id, and with it all its payments and score, while restarting the clock
    // with the new spec. ran_before_ms grows by the run that ends and runs goes up by one.
    return transaction(true, [&](SqlConnection& c) -> std::optional<Session> {
      const auto session = current(c);
      if (!session) return std::nullopt;
      // The run it replaces counts up to the first of its clock's end and this moment.
      c.run(
          "UPDATE sessions SET started_at = ?, duration_ms = ?, left_label = ?, right_label = ?, looped = ?, "
          "ran_before_ms = ran_before_ms + ?, runs = runs + 1 WHERE id = ? AND closed = 0",
          {now, spec.duration_ms, spec.left_label, spec.right_label, std::int64_t{spec.loop}, run_length(*session, now),
           session->id});
      // Reread rather than built from spec, so the returned session carries the summed score and
      // the updated counters.
      return current(c);
    });
  }

  std::optional<Session> set_loop(bool loop) override {
    // Applies to the open session only; returns nothing when none is open.
    return change("UPDATE sessions SET looped = ? WHERE closed = 0", {std::int64_t{loop}});
  }

  std::optional<Session> close_session(std::int64_t now) override {
    // Returns the session as read before the update, with closed set by hand; its closed_at is not
    // refreshed.
    return transaction(true, [&](SqlConnection& c) -> std::optional<Session> {
      auto session = current(c);
      if (!session) return std::nullopt;
      c.run("UPDATE sessions SET closed = 1, closed_at = ? WHERE id = ?",
            {now > 0 ? SqlParam(now) : SqlParam(nullptr), session->id});
      session->closed = true;
      return session;
    });
  }

  std::optional<Session> restart_looped(std::int64_t now) override {
    return transaction(true, [&](SqlConnection& c) -> std::optional<Session> {
      auto session = current(c);
      // loop_restart_due decides whether the clock has run out; a session that is not looping or
      // not yet due gets nothing.
      if (!session || !loop_restart_due(*session, now)) return std::nullopt;
      // Conditional: under the serialised transaction only one instance sees the session still open.
      const auto closed = c.run(
          "UPDATE sessions SET closed = 1, closed_at = ? WHERE id = ? AND closed = 0 RETURNING id", {now, session->id});
      if (closed.empty()) return std::nullopt;
      // The successor copies labels and duration and keeps looping, with a new id and an empty
      // score.
      return insert_session(c, {session->left_label, session->right_label, session->duration_ms, true}, now);
    });
  }

  std::vector<Session> sessions(std::size_t limit) override {
    auto c = lease();
    std::vector<Session> out;
    // Newest first by seq, open and closed sessions alike.
    for (const auto& row : c->run(SESSION_SELECT "ORDER BY s.seq DESC LIMIT ?", {static_cast<std::int64_t>(limit)})) {
      out.push_back(session_from(row));
    }
    return out;
  }

  void add_payment(const Payment& p) override {
    // Non-durable lease, as described at kMayWait.
    auto c = lease(kMayWait);
    insert_payment(*c, p);
  }

  void set_gateway_ref(const std::string& payment_id, const std::string& gateway_ref) override {
    auto c = lease(kMayWait);
    c->run("UPDATE payments SET gateway_ref = ? WHERE id = ?", {gateway_ref, payment_id});
  }

  // Deletes only while still pending, so a payment that was settled meanwhile keeps its row.
  void remove_pending(const std::string& payment_id) override {
    auto c = lease(kMayWait);
    c->run("DELETE FROM payments WHERE id = ? AND status = 'pending'", {payment_id});
  }

  // Nothing for an unknown id.
  std::optional<std::string> payment_status(const std::string& payment_id) override {
    auto c = lease();
    const auto rows = c->run("SELECT status FROM payments WHERE id = ?", {payment_id});
    if (rows.empty()) return std::nullopt;
    return text(rows[0][0]);
  }

  std::optional<std::string> payment_by_gateway_ref(const std::string& gateway_ref) override {
    auto c = lease();
    // Takes the first row returned; a NULL gateway_ref, stored for empty refs, never matches.
    const auto rows = c->run("SELECT id FROM payments WHERE gateway_ref = ?", {gateway_ref});
    if (rows.empty()) return std::nullopt;
    return text(rows[0][0]);
  }

  // Late payments and notices for rows already settled give no vote.
  std::optional<ConfirmedVote> confirm_payment(const std::string& payment_id, std::int64_t now) override {
    const auto outcome = settle_paid(payment_id, now);
    if (outcome.kind != PaidOutcome::kCounted) return std::nullopt;
    return ConfirmedVote{payment_id, outcome.urna, outcome.votes, outcome.voter_name};
  }

  PaidOutcome settle_paid(const std::string& payment_id, std::int64_t now) override {
    // With group commit on, the request joins a shared batch transaction; otherwise it gets its
    // own plain transaction.
    if (paid_batch_) return paid_batch_->submit({payment_id, now});
    return transaction(false, [&](SqlConnection& c) { return settle_one(c, payment_id, now); });
  }

  // Applies a gateway refund notice inside one transaction, with the payment row read under the
  // backend's session share lock. The outcome differs by status: pending becomes refunded, late
  // has its money recorded, and confirmed has either its money reduced or, while the session still
  // runs, its votes as well. An empty outcome means the row is missing or a conditional update
  // lost to a concurrent change.
  RefundOutcome record_refund(const std::string& payment_id, std::int64_t refunded_cents, std::int64_t now) override {
    return transaction(false, [&](SqlConnection& c) -> RefundOutcome {
      const auto rows = c.run(std::string("SELECT p.status, p.amount_cents, p.refunded_cents, p.refund_status, "
                                          "s.closed, s.started_at + s.duration_ms FROM payments p JOIN sessions s "
                                          "ON s.id = p.session_id WHERE p.id = ?") +
                                  backend_->session_share_lock(),
                              {payment_id});
      if (rows.empty()) return {};
      const std::string status = text(rows[0][0]);
      const std::int64_t amount = number(rows[0][1]), before = number(rows[0][2]);
      const std::string refund_status = text(rows[0][3]);
      // The session runs when it is not closed and `now` is before started_at + duration_ms.
      const bool running = number(rows[0][4]) == 0 && now < number(rows[0][5]);
      // Notices carry the total given back so far: the largest one seen wins, whatever the order.
      const std::int64_t total = std::min(amount, std::max(before, refunded_cents));
      auto changed = [&](const std::string& sql, const std::vector<SqlParam>& params) {
        return !c.run(sql, params).empty();
      };
      // Money returned before the payment was ever confirmed: the row becomes refunded and never
      // counts.
      if (status == "pending") {
        if (!changed("UPDATE payments SET status = 'refunded', refunded_cents = ?, refund_at = ? WHERE id = ? AND "
                     "status = 'pending' RETURNING id",
                     {std::max<std::int64_t>(total, 0), now, payment_id})) {
          return {};
        }
        return {true, false, "refunded"};
      }
      // Late Pix: the notice proves money went back, so refund_status becomes done even if the
      // refund worker marked it failed or still holds it.
      if (status == "late") {
        if (refund_status == "done" && total <= before) return {false, false, status};
        if (!changed("UPDATE payments SET refunded_cents = ?, refund_status = 'done', refund_error = '', "
                     "refund_at = ? WHERE id = ? AND status = 'late' RETURNING id",
                     {std::max(total, before), now, payment_id})) {
          return {};
        }
        return {true, false, status};
      }
      // Refunded, cancelled and simulated rows, and notices with no new money, change nothing.
      if (status != "confirmed" || total <= before) return {false, false, status};
      if (!running) {
        // The announced result stands; only the money drops.
        if (!changed("UPDATE payments SET refunded_cents = ?, refund_at = ? WHERE id = ? AND status = 'confirmed' "
                     "AND refunded_cents = ? RETURNING id",
                     {total, now, payment_id, before})) {
          return {};
        }
        return {true, false, status};
      }
      // The session is still taking votes, so the score follows the money: votes become (amount −
      // total) / 100 in integer division, so amount 1000 and total 250 gives 7. A whole refund
      // turns the row into refunded and leaves 0 votes.
      const bool whole = total >= amount;
      // The `refunded_cents = ?` guard makes a concurrent notice that changed the row first win;
      // this one then returns an empty outcome.
      if (!changed("UPDATE payments SET status = ?, refunded_cents = ?, votes = ?, refund_at = ? WHERE id = ? AND "
                   "status = 'confirmed' AND refunded_cents = ? RETURNING id",
                   {std::string(whole ? "refunded" : "confirmed"), total, (amount - total) / 100, now, payment_id,
                    before})) {
        return {};
      }
      // Only this path changes a live score, and the second flag reports that.
      return {true, true, whole ? "refunded" : "confirmed"};
    });
  }

  bool cancel_pending(const std::string& payment_id) override {
    // True only when this call moved the row from pending to cancelled.
    auto c = lease();
    return !c->run("UPDATE payments SET status = 'cancelled' WHERE id = ? AND status = 'pending' RETURNING id",
                   {payment_id})
                .empty();
  }

  std::optional<PaymentRecord> payment(const std::string& payment_id) override {
    auto c = lease();
    const auto rows = c->run("SELECT " PAYMENT_COLUMNS ", " SESSION_END
                             " FROM payments p JOIN sessions s ON s.id = p.session_id WHERE p.id = ?",
                             {payment_id});
    if (rows.empty()) return std::nullopt;
    PaymentRecord p = payment_from(rows[0]);
    // Column 15 is SESSION_END, the moment the payment's session stops or stopped taking votes.
    p.session_ended_at = maybe_number(rows[0][15]);
    return p;
  }

  // Claims up to `limit` late refunds that are still pending, oldest confirmation first. A claim
  // older than lease_ms counts as abandoned: with now 1,000,000 and lease_ms 60,000, a claim made
  // at 940,000 or earlier is taken again.
  std::vector<PaymentRecord> take_refunds(std::int64_t now, std::int64_t lease_ms, std::size_t limit) override {
    auto c = lease();
    std::vector<PaymentRecord> out;
    const auto due = c->run(
        "SELECT p.id FROM payments p WHERE p.status = 'late' AND p.refund_status = 'pending' AND "
        "(p.refund_taken_at IS NULL OR p.refund_taken_at <= ?) ORDER BY p.confirmed_at LIMIT ?",
        {now - lease_ms, static_cast<std::int64_t>(limit)});
    // The SELECT and the claims run outside a transaction; each UPDATE checks the conditions
    // again, so rows taken meanwhile are skipped.
    for (const auto& row : due) {
      // Taken by one conditional update, so two instances never send the same refund at once.
      const auto taken = c->run(
          "UPDATE payments SET refund_taken_at = ? WHERE id = ? AND status = 'late' AND "
          "refund_status = 'pending' AND (refund_taken_at IS NULL OR refund_taken_at <= ?) "
          "RETURNING " PAYMENT_RETURNING,
          {now, text(row[0]), now - lease_ms});
      if (!taken.empty()) out.push_back(payment_from(taken[0]));
    }
    return out;
  }

  // Only a refund still pending can be finished. A success records the full amount as returned; a
  // failure keeps refunded_cents and stores the error. The claim is cleared either way, and false
  // means another call got there first.
  bool finish_refund(const std::string& payment_id, bool done, const std::string& error, std::int64_t now) override {
    auto c = lease();
    return !c->run(
                 "UPDATE payments SET refund_status = ?, refund_error = ?, refund_at = ?, "
                 "refunded_cents = CASE WHEN ? = 1 THEN amount_cents ELSE refunded_cents END, "
                 "refund_taken_at = NULL WHERE id = ? AND status = 'late' AND refund_status = 'pending' "
                 "RETURNING id",
                 {std::string(done ? "done" : "failed"), done ? std::string() : error, now, std::int64_t{done},
                  payment_id})
                .empty();
  }

  // Done refunds cannot be retried; a pending one only has its error and refund_at reset.
  bool retry_refund(const std::string& payment_id, std::int64_t now) override {
    auto c = lease();
    // A refund still being sent keeps its taker; a failed one is free for the next worker at once.
    return !c->run(
                 "UPDATE payments SET refund_status = 'pending', refund_error = '', refund_at = ?, "
                 "refund_taken_at = CASE WHEN refund_status = 'failed' THEN NULL ELSE refund_taken_at END "
                 "WHERE id = ? AND status = 'late' AND refund_status IN ('failed', 'pending') RETURNING id",
                 {now, payment_id})
                .empty();
  }

  // `limit` counts the newest sessions, not rows. A session with no late, simulated or refunded
  // payment has no group and is left out.
  std::vector<std::pair<std::string, SessionMoney>> session_money(std::size_t limit) override {
    auto c = lease();
    std::vector<std::pair<std::string, SessionMoney>> out;
    const auto rows = c->run(MONEY_SELECT
                             "p.session_id IN (SELECT id FROM sessions ORDER BY seq DESC LIMIT ?) "
                             "GROUP BY p.session_id",
                             {static_cast<std::int64_t>(limit)});
    for (const auto& r : rows) out.emplace_back(text(r[0]), money_from(r));
    return out;
  }

  SessionMoney money_of(const std::string& session_id) override {
    auto c = lease();
    // A session with nothing to report gets a zeroed SessionMoney.
    const auto rows = c->run(MONEY_SELECT "p.session_id = ? GROUP BY p.session_id", {session_id});
    return rows.empty() ? SessionMoney{} : money_from(rows[0]);
  }

  // Unlike add_payment, this uses the default durable lease.
  void add_simulated(const Payment& p) override {
    auto c = lease();
    insert_payment(*c, p);
  }

  // An empty session_id lists payments across all sessions; equal created_at values are ordered by
  // id.
  std::vector<PaymentRecord> payments(const std::string& session_id, std::size_t limit) override {
    auto c = lease();
    const auto rows =
        session_id.empty()
            ? c->run("SELECT " PAYMENT_COLUMNS " FROM payments p ORDER BY p.created_at DESC, p.id LIMIT ?",
                     {static_cast<std::int64_t>(limit)})
            : c->run("SELECT " PAYMENT_COLUMNS
                     " FROM payments p WHERE p.session_id = ? ORDER BY p.created_at DESC, p.id LIMIT ?",
                     {session_id, static_cast<std::int64_t>(limit)});
    std::vector<PaymentRecord> out;
    for (const auto& row : rows) out.push_back(payment_from(row));
    return out;
  }

  // At most the 1000 oldest matches, so callers need another call for the rest.
  std::vector<std::string> pending_before(const std::string& gateway, std::int64_t created_before) override {
    auto c = lease();
    std::vector<std::string> ids;
    for (const auto& row : c->run("SELECT id FROM payments WHERE status = 'pending' AND gateway = ? AND "
                                  "created_at <= ? ORDER BY created_at LIMIT 1000",
                                  {gateway, created_before})) {
      ids.push_back(text(row[0]));
    }
    return ids;
  }

  // True only when the key was new; an existing value is never overwritten.
  bool put_setting_if_absent(const std::string& key, const std::string& value) override {
    auto c = lease();
    return !c->run("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING key", {key, value})
                .empty();
  }

  std::optional<std::string> setting(const std::string& key) override {
    auto c = lease();
    const auto rows = c->run("SELECT value FROM settings WHERE key = ?", {key});
    if (rows.empty()) return std::nullopt;
    return text(rows[0][0]);
  }

  // Old keys are pruned on every claim, before the insert, so a key last used before forget_before
  // can be claimed again. True only for the caller that inserted it; the answer stays NULL until
  // keep_charge_answer.
  bool claim_charge_key(const std::string& key, const std::string& payment_id, std::int64_t now,
                        std::int64_t forget_before) override {
    auto c = lease(kMayWait);
    c->run("DELETE FROM charge_keys WHERE created_at < ?", {forget_before});
    return !c->run(
                 "INSERT INTO charge_keys (key, payment_id, created_at, answer) VALUES (?, ?, ?, NULL) "
                 "ON CONFLICT DO NOTHING RETURNING key",
                 {key, payment_id, now})
                .empty();
  }

  // A NULL answer comes back as the empty string.
  std::optional<std::pair<std::string, std::string>> charge_key(const std::string& key) override {
    auto c = lease();
    const auto rows = c->run("SELECT payment_id, answer FROM charge_keys WHERE key = ?", {key});
    if (rows.empty()) return std::nullopt;
    return std::pair{text(rows[0][0]), text(rows[0][1])};
  }

  // Matching payment_id as well leaves a key that was pruned and claimed again for another payment
  // untouched.
  void keep_charge_answer(const std::string& key, const std::string& payment_id, const std::string& answer) override {
    auto c = lease(kMayWait);
    c->run("UPDATE charge_keys SET answer = ? WHERE key = ? AND payment_id = ?", {answer, key, payment_id});
  }

  // The payment_id condition likewise stops one charge from freeing another's key.
  void release_charge_key(const std::string& key, const std::string& payment_id) override {
    auto c = lease(kMayWait);
    c->run("DELETE FROM charge_keys WHERE key = ? AND payment_id = ?", {key, payment_id});
  }

  std::optional<std::string> gateway_customer(const std::string& gateway, const std::string& cpf_key) override {
    auto c = lease();
    const auto rows =
        c->run("SELECT customer_id FROM gateway_customers WHERE gateway = ? AND cpf_key = ?", {gateway, cpf_key});
    if (rows.empty()) return std::nullopt;
    return text(rows[0][0]);
  }

  // Upsert: a later customer id for the same gateway and cpf_key replaces the earlier one.
  void put_gateway_customer(const std::string& gateway, const std::string& cpf_key,
                            const std::string& customer_id) override {
    auto c = lease(kMayWait);
    c->run(
        "INSERT INTO gateway_customers (gateway, cpf_key, customer_id) VALUES (?, ?, ?) "
        "ON CONFLICT (gateway, cpf_key) DO UPDATE SET customer_id = excluded.customer_id",
        {gateway, cpf_key, customer_id});
  }

  // Expired tokens are purged on each insert.
  void add_token(const std::string& digest, std::int64_t expires_at, std::int64_t now) override {
    auto c = lease();
    c->run("DELETE FROM admin_tokens WHERE expires_at <= ?", {now});
    c->run("INSERT INTO admin_tokens (digest, expires_at) VALUES (?, ?)", {digest, expires_at});
  }

  // A token whose expires_at equals now is already invalid.
  bool token_valid(const std::string& digest, std::int64_t now) override {
    auto c = lease();
    return !c->run("SELECT 1 FROM admin_tokens WHERE digest = ? AND expires_at > ?", {digest, now}).empty();
  }

  void end_token(const std::string& digest) override {
    auto c = lease();
    c->run("DELETE FROM admin_tokens WHERE digest = ?", {digest});
  }

  // Deletes every token, whatever key and value are passed, and then upserts that setting.
  void end_tokens_for(const std::string& key, const std::string& value) override {
    auto c = lease();
    // Tokens first: stopped between the two, the next start ends them again.
    c->run("DELETE FROM admin_tokens", {});
    c->run("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
           {key, value});
  }

  // Both delegate to the backend without touching the pool.
  void publish(const std::string& text) override { backend_->publish(text); }

  void listen(std::function<void(const std::string&)> on_event) override { backend_->listen(std::move(on_event)); }

 private:
  // Returns its connection to the pool when destroyed. It cannot be copied, so each connection
  // goes back exactly once; lease() returns it through C++17 guaranteed copy elision.
  class Lease {
   public:
    Lease(SqlStore& store, std::unique_ptr<SqlConnection> c) : store_(store), c_(std::move(c)) {}
    ~Lease() { store_.give_back(std::move(c_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    SqlConnection* operator->() { return c_.get(); }
    SqlConnection& operator*() { return *c_; }

   private:
    SqlStore& store_;
    std::unique_ptr<SqlConnection> c_;
  };

  // Not durable: a charge being made (its row, gateway id, idempotency key, the voter's customer). It is needed
  // on disk only once its paid notice comes, and the durable commit of any notice or session change takes it
  // along, as the WAL is synced as a whole.
  static constexpr bool kMayWait = false;

  // Waits without a timeout until a connection is idle and takes the most recently returned one.
  // The mutex is dropped before set_durable, which may talk to the database. If that call throws,
  // the connection goes back before the rethrow, so the pool keeps its size.
  Lease lease(bool durable = true) {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return !idle_.empty(); });
    auto c = std::move(idle_.back());
    idle_.pop_back();
    lock.unlock();
    try {
      c->set_durable(durable);
    } catch (...) {
      give_back(std::move(c));
      throw;
    }
    return Lease(*this, std::move(c));
  }

  // Notifies after unlocking, so the woken waiter does not block on mutex_.
  void give_back(std::unique_ptr<SqlConnection> c) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(c));
    }
    available_.notify_one();
  }

  // Commits only if `work` returns. On any exception it rolls back and rethrows the work's
  // exception; a failing rollback is swallowed so it cannot hide that exception.
  template <class Work>
  std::invoke_result_t<Work, SqlConnection&> transaction(bool serialised, Work work) {
    auto c = lease();
    c->begin(serialised);
    try {
      auto result = work(*c);
      c->commit();
      return result;
    } catch (...) {
      try {
        c->rollback();
      } catch (...) {  // the connection may be gone; the original error says why
      }
      throw;
    }
  }

  // Returns an empty outcome when the payment is unknown or no longer pending. The session must be
  // neither closed nor past its clock: with started_at 1000 and duration 60000, a notice at 60999
  // counts and one at 61000 is late. A late payment gets refund_status pending, which makes it
  // visible to take_refunds.
  PaidOutcome settle_one(SqlConnection& c, const std::string& payment_id, std::int64_t now) {
    const auto rows = c.run(std::string("SELECT s.closed, s.started_at + s.duration_ms FROM payments p JOIN "
                                        "sessions s ON s.id = p.session_id WHERE p.id = ? AND "
                                        "p.status = 'pending'") +
                                backend_->session_share_lock(),
                            {payment_id});
    if (rows.empty()) return {};
    const bool running = number(rows[0][0]) == 0 && now < number(rows[0][1]);
    // Conditional: of all the notices for this payment, only the one that changed the row acts on it.
    const auto updated = c.run(
        "UPDATE payments SET status = ?, confirmed_at = ?, refund_status = ? WHERE id = ? AND status = 'pending' "
        "RETURNING urna, votes, voter_name",
        {std::string(running ? "confirmed" : "late"), now,
         running ? SqlParam(nullptr) : SqlParam(std::string("pending")), payment_id});
    if (updated.empty()) return {};
    return {running ? PaidOutcome::kCounted : PaidOutcome::kLate, payment_id, text(updated[0][0]),
            number(updated[0][1]), text(updated[0][2])};
  }

  // One transaction for the batch, a savepoint per notice: a notice that fails leaves the others in, and a
  // failed commit fails them all, so no caller is told its payment is settled unless it is on disk.
  void settle(const std::vector<PaidBatch::Entry*>& batch) {
    // Only std::runtime_error is confined to its own entry; any other exception, or a failed
    // commit, rolls back the whole batch and propagates.
    auto c = lease();
    c->begin(false);
    try {
      for (auto* e : batch) {
        // Releasing the savepoint after each entry means the same name is reused without nesting.
        c->run("SAVEPOINT paid");
        try {
          e->result = settle_one(*c, e->request.first, e->request.second);
          c->run("RELEASE paid");
        } catch (const std::runtime_error&) {
          e->error = std::current_exception();
          c->run("ROLLBACK TO paid");
          c->run("RELEASE paid");
        }
      }
      c->commit();
    } catch (...) {
      try {
        c->rollback();
      } catch (...) {  // the failed commit may have ended the transaction already
      }
      throw;
    }
  }

  std::optional<Session> current(SqlConnection& c) {
    // Newest open session by seq.
    const auto rows = c.run(SESSION_SELECT "WHERE s.closed = 0 ORDER BY s.seq DESC LIMIT 1");
    if (rows.empty()) return std::nullopt;
    return session_from(rows[0]);
  }

  std::optional<Session> change(const std::string& sql, const std::vector<SqlParam>& params) {
    // Serialised, and rereads the session after the statement so the caller sees the result.
    return transaction(true, [&](SqlConnection& c) -> std::optional<Session> {
      c.run(sql, params);
      return current(c);
    });
  }

  // The INSERT leaves ran_before_ms, runs and closed_at to the table's column defaults. The
  // returned Session has an empty score, as a new session has no payments.
  Session insert_session(SqlConnection& c, const SessionSpec& spec, std::int64_t now) {
    Session s;
    s.id = new_id();
    s.started_at = s.opened_at = now;
    s.duration_ms = spec.duration_ms;
    s.left_label = spec.left_label;
    s.right_label = spec.right_label;
    s.loop = spec.loop;
    c.run(
        "INSERT INTO sessions (id, started_at, duration_ms, left_label, right_label, looped, closed, opened_at) "
        "VALUES (?, ?, ?, ?, ?, ?, 0, ?)",
        {s.id, now, s.duration_ms, s.left_label, s.right_label, std::int64_t{s.loop}, now});
    return s;
  }

  // An empty gateway_ref is stored as NULL.
  void insert_payment(SqlConnection& c, const Payment& p) {
    c.run(
        "INSERT INTO payments (id, session_id, created_at, voter_name, urna, amount_cents, votes, status, "
        "gateway, gateway_ref) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {p.id, p.session_id, p.created_at, p.voter_name, p.urna, p.amount_cents, p.votes, p.status, p.gateway,
         p.gateway_ref.empty() ? SqlParam(nullptr) : SqlParam(p.gateway_ref)});
  }

  // Declared first so it is destroyed last, after the pooled connections and the batcher.
  std::unique_ptr<SqlBackend> backend_;
  std::unique_ptr<PaidBatch> paid_batch_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<SqlConnection>> idle_;
};

}  // namespace

// The store takes ownership of the backend and runs its schema immediately, inside the
// constructor.
std::unique_ptr<Store> make_sql_store(std::unique_ptr<SqlBackend> backend) {
  return std::make_unique<SqlStore>(std::move(backend));
}

}  // namespace zunivo::server
