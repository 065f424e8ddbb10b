// Payments confirmed after their session stopped taking votes, on the real server with the sandbox gateway and
// both stores: they become late, are never counted, and their money goes back by the refund worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server_harness.h"

using namespace zunivo::testing;

namespace {

constexpr const char* kEmail = "op@zunivo.test";
constexpr const char* kPassword = "senha-de-teste-longa";

// Each test runs once per store named by the parameter, and a fresh fixture per test starts its
// own server, plus its own database for the PostgreSQL run, so no state carries between tests.
class LatePayments : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The second part of the options is the server's environment, which here carries the admin
    // account that admin_login signs into below.
    ServerOptions options{{}, {{"ZUNIVO_ADMIN_EMAIL", kEmail}, {"ZUNIVO_ADMIN_PASSWORD", kPassword}}};
    // Only the PostgreSQL run gets a database URL, and it is skipped when no test database is
    // configured; the SQLite run starts with no URL set.
    if (GetParam() == "postgresql") {
      if (!TestDatabase::available()) GTEST_SKIP() << "ZUNIVO_TEST_DATABASE_URL not set (make test sets it)";
      database_ = std::make_unique<TestDatabase>();
      options.env["ZUNIVO_DATABASE_URL"] = database_->url();
    }
    // The server starts only after the database URL is in the options, because the options are
    // read when the process is built.
    server_ = std::make_unique<ServerProcess>(options);
    // The result is kept as the header map that every admin route below is sent with.
    admin_ = admin_login(client(), kEmail, kPassword);
  }

  HttpClient client() const { return server_->client(); }

  // Opens a five-minute session and returns its id, which later ties payments and history rows to
  // this session.
  std::string open_round() {
    const auto opened = client().post("/admin/round", session_body(5), admin_);
    EXPECT_EQ(opened.status, 200) << opened.body;
    return opened.data()["round"]["id"];
  }

  // Each from an address of its own, so the per-address limit on charges stays out of the way.
  std::string charge(const char* urna, int reais) {
    const auto answer = client().post(
        "/api/votes", {{"urna", urna}, {"reais", reais}, {"voterName", "Maria Souza"}, {"voterCpf", "52998224725"}},
        {{"X-Forwarded-For", "198.51.100." + std::to_string(++charges_)}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    // Gives an empty id when the answer has none, so a failed charge shows up as a later mismatch
    // rather than an exception here.
    return answer.data().value("id", "");
  }

  // Returns the whole result so callers can check either the HTTP status or the payment status in
  // the body.
  HttpResult confirm(const std::string& id) {
    return client().post("/admin/payments/" + id + "/confirm", json::object(), admin_);
  }

  // Opens a new session, whose round event comes after everything published before: the events up to it.
  std::optional<std::vector<json>> events_until_new_session(EventReader& stream) {
    const std::string id = open_round();
    // Round events published before the new session carry other ids, so the search stops only at
    // the session opened just above.
    return events_until(stream, [id](const json& e) {
      return e["type"] == "round" && e["round"].is_object() && e["round"]["id"] == id;
    });
  }

  // A linear search of the admin list. It returns a JSON null when the id is absent.
  json payment_item(const std::string& id) {
    const auto list = client().get("/admin/payments", admin_).data();
    for (const auto& p : list["payments"]) {
      if (p["id"] == id) return p;
    }
    return nullptr;
  }

  // Looks up the session row in the admin history the same way, returning a JSON null when the id
  // is absent.
  json history_of(const std::string& round_id) {
    const auto list = client().get("/admin/rounds", admin_).data();
    for (const auto& r : list["rounds"]) {
      if (r["id"] == round_id) return r;
    }
    return nullptr;
  }

  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<ServerProcess> server_;
  std::map<std::string, std::string> admin_;
  // Counts charges in this fixture so that each charge gets a distinct forwarded address.
  int charges_ = 0;
};

// The next event that is not a round change.
std::optional<json> next_non_round(EventReader& stream) {
  // Skips every round event and returns nullopt once the stream yields nothing more.
  while (auto event = stream.next()) {
    if ((*event)["type"] != "round") return event;
  }
  return std::nullopt;
}

TEST_P(LatePayments, APaymentConfirmedAfterItsSessionEndedIsLateNeverCountedAndRefunded) {
  struct Case {
    const char* how;
    const char* path;
  };
  // The same checks run for both ways a session stops taking votes: closing it, or opening a new
  // session over it.
  for (const auto& c : {Case{"closed", "/admin/round/close"}, Case{"replaced", "/admin/round"}}) {
    SCOPED_TRACE(c.how);
    const std::string round_id = open_round();
    // The 10 and 7 reais here become the 1000 and 700 cents checked below.
    const std::string counted = charge("left", 10), late = charge("right", 7);
    EventReader stream(server_->port());
    // Takes the first event off the stream so that the reads below see only what the following
    // steps publish.
    ASSERT_TRUE(stream.next());
    // Confirmed while the session is still open, so this payment counts and publishes a vote.
    ASSERT_EQ(confirm(counted).data()["status"], "confirmed");
    const auto vote = next_non_round(stream);
    ASSERT_TRUE(vote);
    EXPECT_EQ((*vote)["paymentId"], counted);
    // The session ends here, with its payment of 7 reais still pending.
    ASSERT_EQ(client().post(c.path, session_body(5), admin_).status, 200);

    const auto answer = confirm(late);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.data()["status"], "late");
    const auto became_late = next_non_round(stream);
    ASSERT_TRUE(became_late);
    // The late notice is compared whole, so any extra field in the event would fail this check.
    EXPECT_EQ(*became_late, (json{{"type", "payment"}, {"paymentId", late}, {"status", "late"}}));
    const auto refunded = next_non_round(stream);  // the worker gave the money back
    ASSERT_TRUE(refunded);
    EXPECT_EQ((*refunded)["paymentId"], late);
    // Confirming an already late payment again still answers late.
    EXPECT_EQ(confirm(late).data()["status"], "late");  // a repeat changes nothing and publishes nothing
    // The new session's round event is a marker: an empty list before it shows that the repeat
    // published nothing.
    const auto after_repeat = events_until_new_session(stream);
    ASSERT_TRUE(after_repeat);
    EXPECT_EQ(json(*after_repeat), json::array());

    const auto status = client().get("/api/votes/" + late).data();
    EXPECT_EQ(status["status"], "late");
    EXPECT_EQ(status["refund"], "done");
    EXPECT_EQ(status["amountCents"], 700);
    // The late payment stays tied to the session it was charged in, not to the marker session just
    // opened.
    EXPECT_EQ(status["sessionId"], round_id);
    const auto item = payment_item(late);
    EXPECT_EQ(item["status"], "late");
    EXPECT_EQ(item["refundedCents"], 700);
    EXPECT_EQ(item["refund"]["status"], "done");
    EXPECT_EQ(item["refund"]["error"], "");
    EXPECT_TRUE(item["confirmedAt"].is_number());
    // Only the late payment gets a refund; the counted one has none.
    EXPECT_TRUE(payment_item(counted)["refund"].is_null());

    const auto round = history_of(round_id);
    // The 7 reais for right are missing from the score and the amount, but they appear in the late
    // and refunded totals.
    EXPECT_EQ(round["score"], (json{{"left", 10}, {"right", 0}, {"nulo", 0}}));
    EXPECT_EQ(round["amountCents"], 1000);
    EXPECT_EQ(round["late"], (json{{"count", 1}, {"amountCents", 700}}));
    EXPECT_EQ(round["refunded"], (json{{"count", 1}, {"amountCents", 700}}));
    EXPECT_EQ(round["refundFailed"], 0);
    // Closes the marker session so that the next case starts from an open_round of its own. The
    // result is not checked.
    client().post("/admin/round/close", json::object(), admin_);
  }
}

TEST_P(LatePayments, APendingPaymentOfAContinuedSessionCounts) {
  const std::string round_id = open_round();
  const std::string id = charge("nulo", 6);
  // The session is continued while the payment is still pending, so the confirmation below still
  // lands in the same session id.
  ASSERT_EQ(client().post("/admin/round/continue", session_body(3), admin_).status, 200);
  EXPECT_EQ(confirm(id).data()["status"], "confirmed");
  EXPECT_EQ(history_of(round_id)["score"]["nulo"], 6);
}

// "Continuar com os votos" takes a session whose clock ran out without being closed: the shortest, a minute.
TEST_P(LatePayments, APaymentLateBeforeAContinueStaysLateAndRefunded) {
  // 60000 ms is the shortest duration the session body accepts, so the clock runs out as soon as
  // possible. Loop is off so the session stays ended.
  const auto opened = client().post(
      "/admin/round", {{"leftLabel", "22"}, {"rightLabel", "13"}, {"durationMs", 60000}, {"loop", false}}, admin_);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string round_id = opened.data()["round"]["id"];
  const std::string late = charge("left", 7), pending = charge("right", 5);
  EventReader stream(server_->port());
  ASSERT_TRUE(stream.next());
  // The 90-second wait covers the one-minute session plus a margin. After it, time has run out but
  // no close was ever sent.
  ASSERT_TRUE(wait_until([&] { return client().get("/api/round").data()["remainingMs"] == 0; }, 90s));

  // Running out of time alone is enough to make a confirmation late.
  ASSERT_EQ(confirm(late).data()["status"], "late");
  // Two non-round events follow for the late payment: its late notice, then its refund.
  for (int i = 0; i < 2; ++i) {  // late, then the worker gave the money back
    const auto event = next_non_round(stream);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["paymentId"], late);
  }
  EXPECT_EQ(client().get("/api/votes/" + late).data()["refund"], "done");
  const auto continued = client().post("/admin/round/continue", session_body(3), admin_);
  ASSERT_EQ(continued.status, 200) << continued.body;
  // Continuing keeps the same session id rather than opening a new one.
  EXPECT_EQ(continued.data()["round"]["id"], round_id);
  // Continuing does not revive a payment that was already late.
  EXPECT_EQ(confirm(late).data()["status"], "late");
  // The still-pending payment of 5 reais counts in the continued session, which gives the 500
  // cents checked below.
  EXPECT_EQ(confirm(pending).data()["status"], "confirmed");

  const auto status = client().get("/api/votes/" + late).data();
  EXPECT_EQ(status["status"], "late");
  EXPECT_EQ(status["refund"], "done");
  const auto round = history_of(round_id);
  EXPECT_EQ(round["score"], (json{{"left", 0}, {"right", 5}, {"nulo", 0}}));
  EXPECT_EQ(round["amountCents"], 500);
  EXPECT_EQ(round["late"], (json{{"count", 1}, {"amountCents", 700}}));
  EXPECT_EQ(round["refunded"], (json{{"count", 1}, {"amountCents", 700}}));
  // The loop flip publishes a mark after everything above. Among the events before it, only the
  // pending payment's vote may be a non-round event, which shows the second late confirmation
  // published nothing.
  const auto mark = flip_loop(client(), admin_);
  ASSERT_TRUE(mark);
  const auto events = events_until(stream, loop_mark(*mark));
  ASSERT_TRUE(events);
  std::vector<json> not_round;
  for (const auto& e : *events) {
    if (e["type"] != "round") not_round.push_back(e);
  }
  ASSERT_EQ(not_round.size(), 1u) << json(not_round).dump();
  EXPECT_EQ(not_round[0]["type"], "vote");
  EXPECT_EQ(not_round[0]["paymentId"], pending);
}

TEST_P(LatePayments, ACloseRacingConfirmationsCountsEachPaymentOrMakesItLateNeverBoth) {
  const std::string round_id = open_round();
  std::vector<std::string> ids;
  // Even i charges right and odd i charges left, with 5 to 8 reais each, for 40 pending payments.
  for (int i = 0; i < 40; ++i) ids.push_back(charge(i % 2 ? "left" : "right", 5 + i % 4));
  EventReader stream(server_->port());
  ASSERT_TRUE(stream.next());

  // All three threads spin on one flag, so the close can land in the middle of the confirmations.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      // One thread takes even indices and the other odd ones, so each payment is confirmed exactly
      // once. The answers are not checked here.
      for (std::size_t i = t; i < ids.size(); i += 2) confirm(ids[i]);
    });
  }
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    client().post("/admin/round/close", json::object(), admin_);
  });
  go = true;
  for (auto& t : threads) t.join();

  // The expected totals are rebuilt from each payment's final state instead of being predicted,
  // since the race decides which payments count.
  std::int64_t left = 0, right = 0, cents = 0, late = 0;
  for (const auto& id : ids) {
    const auto p = payment_item(id);
    const std::string status = p["status"];
    // After the joins, no payment may still be pending.
    ASSERT_TRUE(status == "confirmed" || status == "late") << status;
    if (status == "late") {
      ++late;
      continue;
    }
    (p["urna"] == "left" ? left : right) += p["votes"].get<std::int64_t>();
    cents += p["amountCents"].get<std::int64_t>();
  }
  const auto round = history_of(round_id);
  // Any late payment counted, or any confirmed one left out, would make the history differ from
  // these sums.
  EXPECT_EQ(round["score"], (json{{"left", left}, {"right", right}, {"nulo", 0}}));
  EXPECT_EQ(round["amountCents"], cents);
  EXPECT_EQ(round["late"]["count"], late);
  // Every counted payment published its vote and no late one did.
  const auto events = events_until_new_session(stream);
  ASSERT_TRUE(events);
  std::int64_t votes_seen = 0;
  for (const auto& event : *events) {
    if (event["type"] == "vote") {
      EXPECT_EQ(payment_item(event["paymentId"])["status"], "confirmed");
      ++votes_seen;
    }
  }
  // Together with the check above, this ties the vote events one to one in number with the counted
  // payments.
  EXPECT_EQ(votes_seen, static_cast<std::int64_t>(ids.size()) - late);
}

// The name generator uses the store name as the suffix of each test instance.
INSTANTIATE_TEST_SUITE_P(Both, LatePayments, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
