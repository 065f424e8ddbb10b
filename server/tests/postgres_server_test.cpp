// Two server instances on one PostgreSQL database behind any balancer: a session opened on one and a vote
// confirmed on the other reach the streams of both, once each.
#include <gtest/gtest.h>

#include "server_harness.h"

using namespace zunivo::testing;

namespace {

constexpr const char* kEmail = "op@zunivo.test";
constexpr const char* kPassword = "senha-de-teste-longa";

TEST(TwoInstances, ShareSessionsVotesAndEventsThroughTheDatabase) {
  if (!TestDatabase::available()) GTEST_SKIP() << "ZUNIVO_TEST_DATABASE_URL not set (make test sets it)";
  TestDatabase database;
  const ServerOptions options{
      {},
      {{"ZUNIVO_ADMIN_EMAIL", kEmail}, {"ZUNIVO_ADMIN_PASSWORD", kPassword}, {"ZUNIVO_DATABASE_URL", database.url()}}};
  ServerProcess a(options), b(options);
  const auto admin = admin_login(a.client(), kEmail, kPassword);  // a token from one works on the other

  EventReader on_a(a.port()), on_b(b.port());
  ASSERT_TRUE(on_a.next());
  ASSERT_TRUE(on_b.next());

  const auto opened = b.client().post("/admin/round", session_body(5), admin);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string round_id = opened.data()["round"]["id"];
  for (auto* stream : {&on_a, &on_b}) {
    const auto event = stream->next();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["round"]["id"], round_id);
  }

  const auto charge = a.client().post(
      "/api/votes", {{"urna", "right"}, {"reais", 9}, {"voterName", "Bia Lima"}, {"voterCpf", "93541134780"}});
  ASSERT_EQ(charge.status, 200) << charge.body;
  const std::string id = charge.data()["id"];
  EXPECT_EQ(b.client().get("/api/votes/" + id).data()["status"], "pending");
  ASSERT_EQ(b.client().post("/admin/payments/" + id + "/confirm", json::object(), admin).status, 200);
  ASSERT_EQ(a.client().post("/admin/payments/" + id + "/confirm", json::object(), admin).status, 200);

  // Published after both confirmations: a second vote would reach each stream before it.
  const auto mark = flip_loop(a.client(), admin);
  ASSERT_TRUE(mark);
  for (auto* stream : {&on_a, &on_b}) {
    const auto events = events_until(*stream, loop_mark(*mark));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u) << "a vote reached a stream twice: " << json(*events).dump();
    const auto& event = events->front();
    EXPECT_EQ(event["type"], "vote");
    EXPECT_EQ(event["paymentId"], id);
    EXPECT_EQ(event["viewer"], "bia**");
  }
  EXPECT_EQ(a.client().get("/api/round").data()["score"]["right"], 9);
  EXPECT_EQ(b.client().get("/admin/rounds", admin).data()["rounds"][0]["amountCents"], 900);
}

}  // namespace
