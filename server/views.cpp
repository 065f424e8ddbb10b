/*
 * Shapes session and payment records into the JSON that the public screens, the admin desk and the
 * event stream read. round_view decides what a screen shows of the current session, and
 * round_event publishes that public form; vote_event sends each confirmed vote with the voter's
 * name passed through censor_name. session_history, the payment views and vote_view build history
 * rows and per-payment status from records and money totals supplied by the caller. All timing
 * comes from the caller's now through remaining_ms, ran_ms and session_status, so these functions
 * keep no state of their own.
 */
#include "views.h"

#include "json_body.h"

namespace zunivo::server {

using nlohmann::json;

namespace {

// Lower case for ASCII and the accented capitals of Latin-1 (À–Þ, not ×), which cover Brazilian names.
std::string lower(std::string_view utf8) {
  std::string out(utf8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char c = out[i];
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      unsigned char next = out[i + 1];
      // In UTF-8, Latin-1 capitals À–Þ are 0xC3 followed by 0x80–0x9E, and adding 0x20 gives the
      // lower-case letter: Á (C3 81) becomes á (C3 A1). The byte after 0xC3 is skipped whether or
      // not it changed.
      if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return out;
}

// Returns the byte offset where the character at index `characters` begins, counting only bytes
// that are not 10xxxxxx continuation bytes. For "joão" and 3 it returns 4, since ã takes two
// bytes; shorter text returns its whole length.
std::size_t utf8_prefix(std::string_view text, std::size_t characters) {
  std::size_t i = 0, seen = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == characters) return i;
      ++seen;
    }
    ++i;
  }
  return i;
}

json score_json(const Score& s) { return {{"left", s.left}, {"right", s.right}, {"nulo", s.nulo}}; }

json session_json(const Session& s) {
  return {{"id", s.id},
          {"startedAt", s.started_at},
          {"durationMs", s.duration_ms},
          {"leftLabel", s.left_label},
          {"rightLabel", s.right_label},
          {"loop", s.loop}};
}

// Compact output that keeps non-ASCII as UTF-8 and replaces invalid byte sequences instead of
// throwing.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string censor_name(std::string_view raw) {
  // Whatever the viewer typed is censored, even what looks censored already.
  const std::string visible = without_hidden_marks(raw);
  const std::string_view name = visible;
  const auto first = name.find_first_not_of(" \t\r\n");
  // An empty or all-whitespace name becomes "***".
  if (first == std::string_view::npos) return "***";
  std::string_view word = name.substr(first);
  word = word.substr(0, word.find_first_of(" \t\r\n"));
  // Only the first word is kept, without one leading '@': "  @Ana Maria" becomes "ana**". A lone
  // "@" ends up empty and gives "***".
  if (!word.empty() && word.front() == '@') word.remove_prefix(1);
  if (word.empty()) return "***";
  const std::string lowered = lower(word);
  return lowered.substr(0, utf8_prefix(lowered, 3)) + "**";
}

json round_view(const std::optional<Session>& session, std::int64_t now, bool admin) {
  // The view when no session exists: no round, zero score and nothing last.
  json view = {{"round", nullptr}, {"remainingMs", 0}, {"score", score_json({})}, {"last", nullptr}};
  if (!session) return view;
  const auto remaining = remaining_ms(*session, now);
  // A screen opened between sessions shows the result of the one that ended until the next one opens.
  if (session->closed || remaining == 0) {
    view["last"] = {{"id", session->id},
                    {"leftLabel", session->left_label},
                    {"rightLabel", session->right_label},
                    {"score", score_json(session->score)}};
  }
  // A closed session shows only its last result, with no round and a zero score.
  if (session->closed) return view;
  view["score"] = score_json(session->score);
  view["remainingMs"] = remaining;
  // Once the clock has run out, the public view has no round while the admin still gets it, with
  // remainingMs 0.
  if (admin || remaining > 0) view["round"] = session_json(*session);
  return view;
}

std::string round_event(const std::optional<Session>& session, std::int64_t now) {
  // The stream always carries the public form, so it never has the round of a session whose clock
  // has run out.
  json event = round_view(session, now, false);
  event["type"] = "round";
  return dump(event);
}

std::string vote_event(const ConfirmedVote& vote) {
  // The stream is public: the name goes out already censored, as the stage would show it.
  return dump({{"type", "vote"},
               {"paymentId", vote.payment_id},
               {"urna", vote.urna},
               {"votes", vote.votes},
               {"viewer", censor_name(vote.voter_name)}});
}

std::string payment_event(const std::string& payment_id, const std::string& status) {
  return dump({{"type", "payment"}, {"paymentId", payment_id}, {"status", status}});
}

json simulated_view(const SessionMoney& money) {
  return {{"count", money.simulated_count}, {"votes", money.simulated_votes}};
}

json session_history(const std::vector<Session>& sessions, std::int64_t now,
                     const std::map<std::string, SessionMoney>& money) {
  json rounds = json::array();
  for (const auto& s : sessions) {
    json row = session_json(s);
    row["score"] = score_json(s.score);
    row["amountCents"] = s.amount_cents;
    row["status"] = session_status(s, now);
    row["remainingMs"] = remaining_ms(s, now);
    const auto found = money.find(s.id);
    // Sessions with no money record show every money count as zero.
    const SessionMoney m = found == money.end() ? SessionMoney{} : found->second;
    row["late"] = {{"count", m.late_count}, {"amountCents", m.late_cents}};
    row["refunded"] = {{"count", m.refunded_count}, {"amountCents", m.refunded_cents}};
    row["refundFailed"] = m.refund_failed;
    row["simulated"] = simulated_view(m);
    row["openedAt"] = s.opened_at;
    row["ranMs"] = ran_ms(s, now);
    row["runs"] = s.runs;
    rounds.push_back(std::move(row));
  }
  return {{"rounds", std::move(rounds)}};
}

namespace {

// The refund's state as the pages name it; a payment refunded by the gateway's own notice counts as done.
std::string refund_state(const PaymentRecord& p) {
  // A refund status that was recorded wins over the payment status.
  if (!p.refund_status.empty()) return p.refund_status;
  return p.status == "refunded" ? "done" : "";
}

json optional_number(const std::optional<std::int64_t>& n) { return n ? json(*n) : json(nullptr); }

}  // namespace

json payment_item(const PaymentRecord& p) {
  const std::string refund = refund_state(p);
  return {{"id", p.id},
          {"roundId", p.session_id},
          {"createdAt", p.created_at},
          {"confirmedAt", optional_number(p.confirmed_at)},
          {"voterName", p.voter_name},
          {"urna", p.urna},
          {"amountCents", p.amount_cents},
          {"votes", p.votes},
          {"status", p.status},
          {"refundedCents", p.refunded_cents},
          {"refund", refund.empty()
                         ? json(nullptr)
                         : json{{"status", refund}, {"error", p.refund_error}, {"at", optional_number(p.refund_at)}}}};
}

json payment_list(const std::vector<PaymentRecord>& payments) {
  json list = json::array();
  for (const auto& p : payments) list.push_back(payment_item(p));
  return {{"payments", std::move(list)}};
}

json vote_view(const PaymentRecord& p, std::int64_t now) {
  std::string status = p.status;
  // The voter sees simulated payments as confirmed.
  if (status == "simulated") status = "confirmed";
  const bool gone = p.session_ended_at && now - *p.session_ended_at > kExpiredAfterMs;
  // Cancelled payments, and pending ones whose session ended more than kExpiredAfterMs ago, show
  // as expired.
  if (status == "cancelled" || (status == "pending" && gone)) status = "expired";
  const std::string refund = refund_state(p);
  // The refund state is shown only for late or refunded payments that have one.
  const bool shows_refund = (status == "late" || status == "refunded") && !refund.empty();
  return {{"id", p.id},
          {"status", status},
          {"votes", p.votes},
          {"urna", p.urna},
          {"amountCents", p.amount_cents},
          {"sessionId", p.session_id},
          {"refund", shows_refund ? json(refund) : json(nullptr)}};
}

}  // namespace zunivo::server
