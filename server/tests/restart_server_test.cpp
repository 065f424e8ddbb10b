// A server killed with SIGKILL in the middle of a burst of confirmations restarts with every confirmed
// payment counted once and the streams' score right; on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "server_harness.h"

using namespace zunivo::testing;

namespace {

constexpr const char* kEmail = "op@zunivo.test";
constexpr const char* kPassword = "senha-de-teste-longa";

class KillDuringConfirmations : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") {
      if (!TestDatabase::available()) GTEST_SKIP() << "ZUNIVO_TEST_DATABASE_URL not set (make test sets it)";
      database_ = std::make_unique<TestDatabase>();
    }
  }
  ServerOptions options() const {
    ServerOptions o{{}, {{"ZUNIVO_ADMIN_EMAIL", kEmail}, {"ZUNIVO_ADMIN_PASSWORD", kPassword}}};
    if (database_) o.env["ZUNIVO_DATABASE_URL"] = database_->url();
    else o.env["ZUNIVO_DATA_DIR"] = data_.path().string();
    return o;
  }
  TempDir data_;
  std::unique_ptr<TestDatabase> database_;
};

std::int64_t total(const json& score) {
  return score["left"].get<std::int64_t>() + score["right"].get<std::int64_t>() + score["nulo"].get<std::int64_t>();
}

TEST_P(KillDuringConfirmations, EveryConfirmedPaymentCountsOnceAfterRestart) {
  std::vector<std::string> ids;
  std::int64_t all_votes = 0;
  std::set<std::string> acknowledged;  // confirmations the server answered before it died
  {
    ServerProcess server(options());
    const auto client = server.client();
    const auto admin = admin_login(client, kEmail, kPassword);
    ASSERT_EQ(client.post("/admin/round", session_body(30), admin).status, 200);
    for (int i = 0; i < 90; ++i) {
      const char* urna = i % 3 == 0 ? "left" : i % 3 == 1 ? "right" : "nulo";
      const auto charge = client.post(
          "/api/votes", {{"urna", urna}, {"reais", 5 + i % 4}, {"voterName", "Votante"}, {"voterCpf", "52998224725"}},
          {{"x-forwarded-for", "198.51.100." + std::to_string(i)}});
      ASSERT_EQ(charge.status, 200) << charge.body;
      ids.push_back(charge.data()["id"]);
      all_votes += 5 + i % 4;
    }
    // Each confirmer has its first half answered, sends one more and stops there; the kill comes while those
    // may still be in the server, and only then do the confirmers go on (into a dead server). More confirmers
    // than the server has workers, so notices also wait together for one commit.
    constexpr int kConfirmers = 8;
    std::mutex mutex;
    std::latch at_half(kConfirmers + 1), killed(1);
    std::vector<std::thread> confirmers;
    for (int t = 0; t < kConfirmers; ++t) {
      confirmers.emplace_back([&, t] {
        const auto confirm = [&](const std::string& id) {
          return client.start("POST", "/admin/payments/" + id + "/confirm", "{}", admin);
        };
        std::size_t i = t;
        for (; i < ids.size() / 2; i += kConfirmers) {
          const auto answer = confirm(ids[i]).finish();
          std::lock_guard lock(mutex);
          if (answer.status == 200) acknowledged.insert(ids[i]);
        }
        auto in_flight = confirm(ids[i]);
        at_half.arrive_and_wait();
        killed.wait();
        if (in_flight.finish().status == 200) {
          std::lock_guard lock(mutex);
          acknowledged.insert(ids[i]);
        }
        for (i += kConfirmers; i < ids.size(); i += kConfirmers) {
          try {
            if (confirm(ids[i]).finish().status == 200) {
              std::lock_guard lock(mutex);
              acknowledged.insert(ids[i]);
            }
          } catch (const std::exception&) {
            return;  // the server is gone
          }
        }
      });
    }
    at_half.arrive_and_wait();
    server.kill_hard();
    killed.count_down();
    for (auto& t : confirmers) t.join();
  }
  ASSERT_GE(acknowledged.size(), ids.size() / 2);
  ASSERT_LT(acknowledged.size(), ids.size());

  ServerProcess server(options());
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  const auto payments = client.get("/admin/payments", admin).data()["payments"];
  ASSERT_EQ(payments.size(), ids.size());
  std::int64_t confirmed_votes = 0;
  std::set<std::string> confirmed;
  for (const auto& p : payments) {
    if (p["status"] == "confirmed") {
      confirmed.insert(p["id"].get<std::string>());
      confirmed_votes += p["votes"].get<std::int64_t>();
    }
  }
  for (const auto& id : acknowledged) EXPECT_TRUE(confirmed.count(id)) << "lost confirmation " << id;
  EventReader stream(server.port());
  const auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(total((*first)["score"]), confirmed_votes);

  // The gateway tells us again about everything, the already confirmed included.
  for (const auto& id : ids)
    ASSERT_EQ(client.post("/admin/payments/" + id + "/confirm", json::object(), admin).status, 200);
  EXPECT_EQ(total(client.get("/api/round").data()["score"]), all_votes);
  // A round event published after the confirmations marks the end of what they published.
  ASSERT_EQ(client.post("/admin/round/loop", {{"loop", false}}, admin).status, 200);
  std::size_t votes_seen = 0;
  for (;;) {
    const auto event = stream.next();
    ASSERT_TRUE(event);
    if ((*event)["type"] == "round") break;
    if ((*event)["type"] == "vote") ++votes_seen;
  }
  EXPECT_EQ(votes_seen, ids.size() - confirmed.size());
}

TEST_P(KillDuringConfirmations, AChargeKeyOutlivesARestart) {
  const json vote = {{"urna", "right"}, {"reais", 6}, {"voterName", "Bia"}, {"voterCpf", "52998224725"}};
  const std::map<std::string, std::string> key{{"idempotency-key", "chave-do-voto"}};
  json first;
  {
    ServerProcess server(options());
    const auto client = server.client();
    ASSERT_EQ(client.post("/admin/round", session_body(30), admin_login(client, kEmail, kPassword)).status, 200);
    const auto answer = client.post("/api/votes", vote, key);
    ASSERT_EQ(answer.status, 200) << answer.body;
    first = answer.data();
    server.kill_hard();
  }
  ServerProcess server(options());
  const auto client = server.client();
  const auto again = client.post("/api/votes", vote, key);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(client.get("/admin/payments", admin_login(client, kEmail, kPassword)).data()["payments"].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Both, KillDuringConfirmations, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
