// A stream joining while events wait for their pass: the fan-out's executor is run by the test, so the events
// are queued, the stream added and only then the pass run.
#include "event_hub.h"

#include <gtest/gtest.h>

#include <string>

using namespace zunivo::server;

namespace {

struct Pair {
  tcp::socket server, client;
};

Pair connected(asio::io_context& io) {
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  return {acceptor.accept(), std::move(client)};
}

// What the client got so far; every byte sent is in the kernel by then (loopback, non-blocking sends).
std::string received(tcp::socket& client) {
  std::string got;
  char buffer[4096];
  boost::system::error_code ec;
  while (client.available(ec) > 0) got.append(buffer, client.read_some(asio::buffer(buffer), ec));
  return got;
}

}  // namespace

TEST(EventHub, AStreamGetsWhatItsFirstEventCouldNotShowAndNothingItShows) {
  asio::io_context io;
  EventHub hub(8, 8, io.get_executor(), 1);
  hub.broadcast(R"({"n":1})");  // before the state the early stream's first event read
  const auto early_after = hub.published();
  hub.broadcast(R"({"n":2})");  // after it: the early stream's first event may not show it
  const auto late_after = hub.published();

  auto early = connected(io), late = connected(io);
  ASSERT_TRUE(hub.reserve("a"));
  ASSERT_TRUE(hub.reserve("b"));
  hub.add(std::make_shared<EventStream>(std::move(early.server), hub, "a"), "first\n", early_after);
  hub.add(std::make_shared<EventStream>(std::move(late.server), hub, "b"), "first\n", late_after);
  hub.broadcast(R"({"n":3})");
  io.poll();  // the pass of the three queued events

  EXPECT_EQ(received(early.client), "first\n" + EventHub::message(R"({"n":2})") + EventHub::message(R"({"n":3})"));
  EXPECT_EQ(received(late.client), "first\n" + EventHub::message(R"({"n":3})"));

  hub.broadcast(R"({"n":4})");
  // its pass waits out the least gap between passes on a timer
  boost::system::error_code ec;
  while (early.client.available(ec) == 0 || late.client.available(ec) == 0) io.run_one();
  EXPECT_EQ(received(early.client), EventHub::message(R"({"n":4})"));
  EXPECT_EQ(received(late.client), EventHub::message(R"({"n":4})"));
  hub.close_all();
  io.poll();
}
