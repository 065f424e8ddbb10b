// The routes in process with a clock the test moves: looped sessions restarting by themselves, the end of a
// session, token expiry, sandbox charges confirmed after their delay.
#include <gtest/gtest.h>
#include <sodium.h>

#include "server_harness.h"
#include "store.h"
#include "vote_service.h"

using namespace zunivo::server;
using namespace zunivo::testing;

namespace {

// Options the fixture builds its service with. The admin password is stored only as a hash, and
// sandbox charges confirm 2000 ms after they are made, a delay the last test steps across.
ServiceOptions options() {
  ServiceOptions o;
  o.admin_email = "op@zunivo.test";
  o.admin_password_hash = hash_password("segredo");
  o.sandbox_confirm_ms = 2000;
  return o;
}

// Fixture that wires a SQLite store in a temporary folder, a sandbox gateway and a VoteService to
// a clock the test owns, then logs in as admin so later calls can carry the token.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    store_ = open_sqlite_store((folder_.path() / "zunivo.db").string());
    gateway_ = make_sandbox_gateway({"chave@exemplo.com", "Zunivo", "Sao Paulo"});
    // The clock lambda reads now_ through this, so a test moves time by changing now_ before a
    // call or tick. Each published text is parsed as JSON and kept in events_ so tests can index
    // its fields.
    service_ = std::make_unique<VoteService>(
        *store_, *gateway_, options(), [this] { return now_; },
        [this](const std::string& text) { events_.push_back(json::parse(text)); });
    // The email is sent in a different case from the configured one and must still log in, so
    // these tests rely on the email being matched without regard to case.
    const auto login = call("POST", "/admin/login", {{"email", "OP@zunivo.test"}, {"password", "segredo"}});
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = "Bearer " + json::parse(login.body)["token"].get<std::string>();
  }

  // Sends the request straight to handle, with no network. Only admin calls carry the Bearer
  // token, and every call comes from the same client address.
  Reply call(const std::string& method, const std::string& target, const json& body = json::object(),
             bool admin = false) {
    Request request;
    request.method = method;
    request.target = target;
    request.body = body.dump();
    request.authorization = admin ? token_ : "";
    request.client = "192.0.2.1";
    return service_->handle(request);
  }

  // A fixed start time in milliseconds keeps the startedAt and remainingMs values the tests
  // compare exact.
  std::int64_t now_ = 1'700'000'000'000;
  TempDir folder_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<PixGateway> gateway_;
  std::unique_ptr<VoteService> service_;
  std::vector<json> events_;
  std::string token_;
};

TEST_F(Service, ALoopedSessionShowsItsWinnerThenOpensTheNextByItself) {
  // A looped one-minute session, as the 60000 remainingMs of the session that replaces it shows.
  ASSERT_EQ(call("POST", "/admin/round", session_body(1, true), true).status, 200);
  ASSERT_FALSE(events_.empty());
  const std::string first = events_.back()["round"]["id"];
  events_.clear();

  now_ += 60000;  // the clock ran out: no round in public, the admin still sees it
  EXPECT_EQ(json::parse(call("GET", "/api/round").body)["round"], nullptr);
  const auto admin = json::parse(call("GET", "/admin/round", {}, true).body);
  EXPECT_EQ(admin["round"]["id"], first);
  EXPECT_EQ(admin["remainingMs"], 0);
  // Once the clock has run out, a vote is refused with 409 even though the session is not closed.
  EXPECT_EQ(
      call("POST", "/api/votes", {{"urna", "left"}, {"reais", 5}, {"voterName", "Ana"}, {"voterCpf", "11144477735"}})
          .status,
      409);
  // A tick right at the end publishes nothing: the looped session keeps showing its result for
  // kLoopExposureMs before the next one opens.
  service_->tick();
  EXPECT_TRUE(events_.empty());

  // At exactly kLoopExposureMs after the end, the next session opens with a new id, starts at the
  // current time and gets the full length again.
  now_ += kLoopExposureMs;
  service_->tick();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0]["type"], "round");
  EXPECT_NE(events_[0]["round"]["id"], first);
  EXPECT_EQ(events_[0]["round"]["startedAt"], now_);
  EXPECT_EQ(events_[0]["remainingMs"], 60000);
  // A second tick at the same time must not open yet another session.
  service_->tick();
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(Service, ContinuingAnEndedSessionKeepsItsIdAndVotes) {
  ASSERT_EQ(call("POST", "/admin/round", session_body(1), true).status, 200);
  ASSERT_EQ(call("POST", "/admin/round/fake-vote", json::object(), true).status, 200);
  ASSERT_FALSE(events_.empty());
  ASSERT_EQ(events_.back()["type"], "vote");
  // Fake votes count in the score; this event's votes field is the total the continued session
  // must still hold.
  const int votes = events_.back()["votes"];
  now_ += 120000;
  service_->tick();  // no loop: nothing restarts
  // After 120 s off the air, continuing with a two-minute length gives a fresh 120000 ms clock
  // rather than what was left, and keeps the same score.
  const auto continued = json::parse(call("POST", "/admin/round/continue", session_body(2), true).body);
  EXPECT_EQ(continued["remainingMs"], 120000);
  const auto score = continued["score"];
  EXPECT_EQ(score["left"].get<int>() + score["right"].get<int>() + score["nulo"].get<int>(), votes);
  // A new length applied right after the continue leaves exactly 60000 ms, because no time has
  // passed since the clock restarted.
  EXPECT_EQ(call("POST", "/admin/round/duration", session_body(1), true).status, 200);
  EXPECT_EQ(json::parse(call("GET", "/admin/round", {}, true).body)["remainingMs"], 60000);
}

// The history reads when a session opened and how long it was on the air, whatever continues and new lengths
// did to its clock.
TEST_F(Service, TheHistoryKeepsTheOpeningAndAddsUpTheRunsOfAContinuedSession) {
  // rounds[0] is the newest session, as the last test's rounds[1] holding the older one also
  // shows.
  const auto latest = [&] { return json::parse(call("GET", "/admin/rounds", {}, true).body)["rounds"][0]; };
  const std::int64_t opened = now_;
  ASSERT_EQ(call("POST", "/admin/round", session_body(1), true).status, 200);
  now_ += 20000;
  EXPECT_EQ(latest()["ranMs"], 20000);  // live while it runs

  now_ += 40000 + 15000;  // its clock ran out, then 15 s off the air
  // ranMs stops at the 60000 ms length even though 75 s have passed since the session opened.
  EXPECT_EQ(latest()["ranMs"], 60000);
  ASSERT_EQ(call("POST", "/admin/round/continue", session_body(2), true).status, 200);
  const std::int64_t continued = now_;
  now_ += 30000;
  auto row = latest();
  EXPECT_EQ(row["openedAt"], opened);
  EXPECT_EQ(row["startedAt"], continued);  // the clock's own start, for the pages
  EXPECT_EQ(row["durationMs"], 120000);
  // 60000 from the first run plus 30000 from the second.
  EXPECT_EQ(row["ranMs"], 90000);
  EXPECT_EQ(row["runs"], 2);

  ASSERT_EQ(call("POST", "/admin/round/duration", session_body(1), true).status, 200);
  now_ += 10000;
  ASSERT_EQ(call("POST", "/admin/round/close", json::object(), true).status, 200);
  now_ += 50000;
  row = latest();
  EXPECT_EQ(row["openedAt"], opened);
  EXPECT_EQ(row["startedAt"], continued);
  EXPECT_EQ(row["durationMs"], 60000);
  // The second run counts 40 s, from the continue to the close, so 60000 + 40000 = 100000; the 50
  // s after the close add nothing, and durationMs follows the latest length.
  EXPECT_EQ(row["ranMs"], 100000);
  EXPECT_EQ(row["status"], "closed");
}

// Simulated votes are counted apart, for the desk and for each session of the history, and never as money.
TEST_F(Service, SimulatedVotesAreCountedApartFromTheMoney) {
  ASSERT_EQ(call("POST", "/admin/round", session_body(5), true).status, 200);
  EXPECT_EQ(json::parse(call("GET", "/admin/round", {}, true).body)["simulated"], json({{"count", 0}, {"votes", 0}}));
  const auto charge =
      call("POST", "/api/votes", {{"urna", "left"}, {"reais", 8}, {"voterName", "Ana"}, {"voterCpf", "11144477735"}});
  ASSERT_EQ(charge.status, 200) << charge.body;
  // Confirms the charge by hand through the admin route instead of waiting for the sandbox delay.
  ASSERT_EQ(call("POST", "/admin/payments/" + json::parse(charge.body)["id"].get<std::string>() + "/confirm",
                 json::object(), true)
                .status,
            200);
  int simulated = 0;
  // Each fake vote publishes exactly one vote event, whose votes are summed to compare with the
  // desk and the history.
  for (int i = 0; i < 3; ++i) {
    events_.clear();
    ASSERT_EQ(call("POST", "/admin/round/fake-vote", json::object(), true).status, 200);
    ASSERT_EQ(events_.size(), 1u);
    simulated += events_[0]["votes"].get<int>();
  }
  const json expected = {{"count", 3}, {"votes", simulated}};
  const auto desk = json::parse(call("GET", "/admin/round", {}, true).body);
  EXPECT_EQ(desk["simulated"], expected);
  const auto score = desk["score"];
  // The score mixes the 8 votes bought with 8 reais and the simulated ones, while amountCents
  // counts only the 800 cents actually paid.
  EXPECT_EQ(score["left"].get<int>() + score["right"].get<int>() + score["nulo"].get<int>(), 8 + simulated);
  auto row = json::parse(call("GET", "/admin/rounds", {}, true).body)["rounds"][0];
  EXPECT_EQ(row["simulated"], expected);
  EXPECT_EQ(row["amountCents"], 800);

  // Ended and then closed, the desk still shows that session's result, and says what in it was simulated.
  now_ += 5 * 60000;
  EXPECT_EQ(json::parse(call("GET", "/admin/round", {}, true).body)["simulated"], expected);
  ASSERT_EQ(call("POST", "/admin/round/close", json::object(), true).status, 200);
  EXPECT_EQ(json::parse(call("GET", "/admin/round", {}, true).body)["simulated"], expected);
  ASSERT_EQ(call("POST", "/admin/round", session_body(5), true).status, 200);
  // A new session starts its simulated counts at zero, while the old row in the history keeps its
  // own.
  EXPECT_EQ(json::parse(call("GET", "/admin/round", {}, true).body)["simulated"], json({{"count", 0}, {"votes", 0}}));
  const auto rounds = json::parse(call("GET", "/admin/rounds", {}, true).body)["rounds"];
  EXPECT_EQ(rounds[0]["simulated"]["count"], 0);
  EXPECT_EQ(rounds[1]["simulated"], expected);
}

TEST_F(Service, TokensExpireAfterTwelveHours) {
  EXPECT_EQ(call("GET", "/admin/round", {}, true).status, 200);
  // At exactly kTokenLifetimeMs after login, the token is already refused.
  now_ += kTokenLifetimeMs;
  EXPECT_EQ(call("GET", "/admin/round", {}, true).status, 401);
}

TEST_F(Service, SandboxChargesConfirmAfterTheDelayOnceEach) {
  ASSERT_EQ(call("POST", "/admin/round", session_body(5), true).status, 200);
  const auto charge =
      call("POST", "/api/votes", {{"urna", "right"}, {"reais", 8}, {"voterName", "Ana"}, {"voterCpf", "11144477735"}});
  ASSERT_EQ(charge.status, 200) << charge.body;
  const std::string id = json::parse(charge.body)["id"];
  events_.clear();
  // One millisecond before the 2000 ms delay, nothing is confirmed.
  now_ += 1999;
  service_->tick();
  EXPECT_TRUE(events_.empty());
  now_ += 1;
  service_->tick();
  // The first tick at 2000 ms confirms the charge; the second must not confirm it again.
  service_->tick();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0]["paymentId"], id);
  // "Ana" goes out in lower case and cut to three characters, followed by "**".
  EXPECT_EQ(events_[0]["viewer"], "ana**");
}

}  // namespace
