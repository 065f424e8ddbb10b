// The event stream as many viewers see it at once: the streams are split among several sending threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "server_harness.h"

using namespace zunivo::testing;

namespace {

constexpr const char* kEmail = "op@zunivo.test";
constexpr const char* kPassword = "senha-de-teste-longa";

// However the events are published (here from four clients at once, faster than one pass sends them), each
// stream gets every one exactly once, and all streams in the same order.
TEST(EventsServer, EveryStreamGetsEveryEventOnceAndAllInTheSameOrder) {
  ServerProcess server({{}, {{"ZUNIVO_ADMIN_EMAIL", kEmail}, {"ZUNIVO_ADMIN_PASSWORD", kPassword}}});
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  ASSERT_EQ(client.post("/admin/round", session_body(5), admin).status, 200);
  std::vector<std::unique_ptr<EventReader>> streams;
  for (int i = 0; i < 7; ++i) {
    streams.push_back(std::make_unique<EventReader>(server.port()));
    ASSERT_EQ(streams.back()->status(), 200) << i;
    const auto first = streams.back()->next();
    ASSERT_TRUE(first && (*first)["type"] == "round") << i;
  }

  constexpr int kClients = 4, kEach = 60;
  std::atomic<int> published{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        published += client.post("/admin/round/fake-vote", json::object(), admin).status == 200;
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_EQ(published, kClients * kEach);
  const auto mark = flip_loop(client, admin);
  ASSERT_TRUE(mark);

  std::vector<std::string> first_order;
  for (std::size_t s = 0; s < streams.size(); ++s) {
    const auto events = events_until(*streams[s], loop_mark(*mark));
    ASSERT_TRUE(events) << "stream " << s << " never got the mark";
    std::vector<std::string> order;
    for (const auto& event : *events) {
      if (event["type"] == "vote") order.push_back(event["paymentId"]);
    }
    EXPECT_EQ(order.size(), static_cast<std::size_t>(kClients * kEach)) << "stream " << s;
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), order.size()) << "stream " << s;
    if (s == 0) {
      first_order = order;
    } else {
      EXPECT_EQ(order, first_order) << "stream " << s << " got them in another order";
    }
  }
}

}  // namespace
