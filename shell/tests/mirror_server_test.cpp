// The loopback server of the stage for broadcasting software, over real sockets: who it answers, what it
// serves, and how it streams to mirrors, including one that stops reading.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "asset_store.h"
#include "mirror_server.h"

using zunivo::MirrorServer;

namespace {

// Runs `work` on its own thread while the main loop serves; returns its result.
template <class Work>
auto off_loop(Work work) {
  // Runs the client side on a worker thread because the server only answers while this thread
  // turns the default GLib main context; blocking here on a socket would deadlock. `result` is
  // default-constructed first, so `work` must return a default-constructible type.
  std::atomic<bool> done{false};
  decltype(work()) result{};
  std::thread thread([&] {
    result = work();
    done = true;
    // Without this wakeup the blocking iteration below could sleep on after `done` is set, since
    // the finished thread adds no event source of its own.
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  // Joining before the return makes the worker's write to `result` visible here.
  thread.join();
  return result;
}

// Dispatches every source that is ready without blocking and returns as soon as an iteration finds
// nothing to do.
void serve_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A connected socket to 127.0.0.1:port from `source`; `receive_buffer` > 0 shrinks what the kernel holds.
int connect_to(int port, const char* source = "127.0.0.1", int receive_buffer = 0) {
  // The receive buffer is set before bind and connect so the small size holds for this connection
  // from the start. A failed bind or connect only records a failure, and the descriptor is still
  // returned.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) ADD_FAILURE() << "bind " << source;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ADD_FAILURE() << "connect " << port;
  // Only a deadline for a failing test: every wait below ends on the server's own doing.
  timeval limit{10, 0};
  // When the timeout fires, recv returns -1, which the readers below treat like the end of the
  // stream.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

void send_all(int fd, const std::string& text) {
  // ASSERT_EQ in a void helper returns from send_all only; the calling test goes on.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads until the server closes the connection (or resets it).
std::string read_to_end(int fd) {
  std::string all;
  char buffer[8192];
  for (;;) {
    // Zero (orderly close) and -1 (reset or the receive timeout) both end the read, so the result
    // is whatever had arrived.
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  return all;
}

// Reads until `text` has arrived (blocking, on the calling thread).
std::string read_until(int fd, const std::string& text) {
  std::string all;
  char buffer[8192];
  // Can return bytes past `text` if they came in the same recv; callers comparing whole strings
  // rely on nothing more having been sent yet.
  while (all.find(text) == std::string::npos) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  return all;
}

std::string ask(int port, const std::string& request, const char* source = "127.0.0.1") {
  // One request per connection; the reply includes the status line and headers, read until the
  // server closes.
  return off_loop([&] {
    const int fd = connect_to(port, source);
    send_all(fd, request);
    std::string reply = read_to_end(fd);
    close(fd);
    return reply;
  });
}

// The port argument is ignored: the Host header is the only place the port appears, and it is
// passed in whole.
std::string get(int, const std::string& path, const std::string& host) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: t\r\n\r\n";
}

// For "HTTP/1.1 403 Forbidden", atoi reads from offset 9 and yields 403; an empty or non-HTTP
// reply gives -1.
int status_of(const std::string& reply) { return reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : -1; }

struct Server {
  // Each mirror-count change reported by the server, in order; the tests compare it to sequences
  // such as {1, 2, 1, 0}.
  std::vector<std::size_t> changes;
  // `changes` is declared first so it exists before the callback that pushes into it can run.
  std::unique_ptr<MirrorServer> owned =
      std::make_unique<MirrorServer>([this](std::size_t count) { changes.push_back(count); });
  MirrorServer& mirror = *owned;
  int port = 0;
  // listen(0) lets the system pick a free port; an empty string means it listens.
  Server() {
    EXPECT_EQ(mirror.listen(0), "");
    port = mirror.port();
  }
  ~Server() {
    // The server is destroyed first, then the loop is turned so its cancelled operations finish
    // and release their sockets.
    owned.reset();
    serve_pending();  // the cancelled operations let go of their connections
  }
  // Copying is disabled because the callback captured `this`; a copy would record into the
  // original's vector.
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  std::string local(const std::string& path = "/palco") const {
    return get(port, path, "127.0.0.1:" + std::to_string(port));
  }
};

}  // namespace

TEST(MirrorServer, AnswersOnlyGetFromThisComputerForItsOwnHost) {
  Server server;
  const std::string p = std::to_string(server.port);
  struct Case {
    const char* name;
    std::string request;
    const char* source;
    int status;
  };
  const std::vector<Case> cases = {
      {"the page", get(0, "/palco", "127.0.0.1:" + p), "127.0.0.1", 200},
      {"the page by name, with options", get(0, "/palco?fundo=transparente&som=1", "localhost:" + p), "127.0.0.1", 200},
      {"a module of the page", get(0, "/js/boardView.mjs", "127.0.0.1:" + p), "127.0.0.1", 200},
      {"another local address", get(0, "/palco", "127.0.0.1:" + p), "127.0.0.2", 403},
      {"a rebound name", get(0, "/palco", "evil.example:" + p), "127.0.0.1", 403},
      {"the address without the port", get(0, "/palco", "127.0.0.1"), "127.0.0.1", 403},
      {"another port", get(0, "/palco", "127.0.0.1:1" + p), "127.0.0.1", 403},
      {"no Host", "GET /palco HTTP/1.1\r\n\r\n", "127.0.0.1", 403},
      {"two Hosts", "GET /palco HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n\r\n", "127.0.0.1", 400},
      {"POST", "POST /palco HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 0\r\n\r\n", "127.0.0.1", 405},
      {"HEAD", "HEAD /palco HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", "127.0.0.1", 405},
      {"the stage window's page", get(0, "/desktop.html", "127.0.0.1:" + p), "127.0.0.1", 404},
      {"a page by its file name", get(0, "/panel.html", "127.0.0.1:" + p), "127.0.0.1", 404},
      {"the page under another path", get(0, "/palco/", "127.0.0.1:" + p), "127.0.0.1", 404},
      {"outside the pages", get(0, "/../../etc/passwd", "127.0.0.1:" + p), "127.0.0.1", 404},
      {"not HTTP", "hello\r\n\r\n", "127.0.0.1", 400},
  };
  // Every reply, refusals and errors included, must carry the CSP and nosniff headers.
  for (const auto& c : cases) {
    const std::string reply = ask(server.port, c.request, c.source);
    EXPECT_EQ(status_of(reply), c.status) << c.name << "\n" << reply.substr(0, 200);
    EXPECT_NE(reply.find("Content-Security-Policy: default-src 'self'; script-src 'self';"), std::string::npos)
        << c.name;
    EXPECT_NE(reply.find("X-Content-Type-Options: nosniff"), std::string::npos) << c.name;
  }
  const std::string page = ask(server.port, server.local());
  EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(page.find("mirrorApp.js"), std::string::npos);
  const std::string module = ask(server.port, server.local("/js/boardView.mjs"));
  EXPECT_NE(module.find("Content-Type: text/javascript"), std::string::npos);
  EXPECT_NE(module.find("export function paintBoard"), std::string::npos);
  EXPECT_NE(ask(server.port, get(0, "/palco", "evil.example:" + p)).find("Host recusado"), std::string::npos);
  // No request in this test opens the event stream, so the mirror count never changes.
  EXPECT_TRUE(server.changes.empty()) << "no request above is a mirror";
}

TEST(MirrorServer, ServesTheStageWindowsOwnMarkupWithTheMirrorsScriptInsteadOfTheStages) {
  Server server;
  const std::string reply = ask(server.port, server.local("/palco?fundo=transparente"));
  ASSERT_EQ(status_of(reply), 200) << reply.substr(0, 300);
  // The body starts after the blank line; +4 skips "\r\n\r\n".
  const std::string page = reply.substr(reply.find("\r\n\r\n") + 4);
  const zunivo::AssetEntry* entry = zunivo::AssetStore().exact("/desktop.html");
  ASSERT_NE(entry, nullptr);
  const std::string stage = zunivo::AssetStore::unpack(*entry).value_or("");
  // Removes only the first script element; +9 is the length of "</script>", so the end tag goes
  // too.
  const auto without_script = [](std::string html) {
    const std::size_t at = html.find("<script");
    return at == std::string::npos ? html : html.erase(at, html.find("</script>", at) + 9 - at);
  };
  // element for element the stage window's markup, as it is built today: only the script differs
  EXPECT_EQ(without_script(page), without_script(stage));
  EXPECT_NE(page.find(R"(<script type="module" src="/js/mirrorApp.js"></script>)"), std::string::npos);
  // The served page keeps no reference to the stage window's program.
  EXPECT_EQ(page.find("desktopApp"), std::string::npos);

  // a stage markup the mirror cannot be made from is refused, never served with the stage's program in it
  const std::string stage_script = R"(<script type="module" src="js/desktopApp.js"></script>)";
  const std::string head = "<!doctype html><html><head><title>Zunivo</title>";
  const std::string body = "</head><body><div id=\"stage\"></div></body></html>";
  struct Case {
    const char* name;
    std::string markup;
    bool made;
  };
  const std::vector<Case> cases = {
      {"the stage's script alone", head + stage_script + body, true},
      {"another script after it", head + stage_script + R"(<script src="js/extra.js"></script>)" + body, false},
      {"another script before it", head + "<SCRIPT src=\"js/extra.js\"></SCRIPT>" + stage_script + body, false},
      {"a script in the body", head + stage_script + "</head><body><script src=\"js/x.js\"></script></body>", false},
      {"the stage's script renamed", head + R"(<script type="module" src="js/stageApp.js"></script>)" + body, false},
      {"no script", head + body, false},
  };
  for (const auto& c : cases) {
    // A page is made only when the stage's own script is the single script; it is then swapped for
    // the absolute /js/mirrorApp.js.
    const std::optional<std::string> made = zunivo::mirror_page(c.markup);
    EXPECT_EQ(made.has_value(), c.made) << c.name;
    if (made) {
      EXPECT_EQ(*made, head + R"(<script type="module" src="/js/mirrorApp.js"></script>)" + body) << c.name;
    }
  }
}

TEST(MirrorServer, StreamsTheCurrentStateToEveryMirrorAndSaysWhenTheyComeAndGo) {
  Server server;
  // Publishing with no mirror still reports success, yet the state is not replayed to a later
  // mirror.
  EXPECT_TRUE(server.mirror.publish(R"({"n":0})")) << "with nobody watching it is dropped, not kept";

  const int first = connect_to(server.port);
  send_all(first, server.local("/palco/eventos"));
  // The stream's opening ends with the reconnect delay line; nothing published earlier may follow
  // it.
  const std::string head = off_loop([&] { return read_until(first, "retry: 1000\n\n"); });
  EXPECT_EQ(status_of(head), 200);
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_EQ(head.find("\"n\":0"), std::string::npos) << "a state from before anyone watched is stale";
  EXPECT_EQ(server.changes, std::vector<std::size_t>{1});

  // each state is on the wire when publish returns, the main loop never turning in between
  EXPECT_TRUE(server.mirror.publish(R"({"n":0.5})"));
  EXPECT_TRUE(server.mirror.publish(R"({"n":1})"));
  // Read on this thread with no loop iteration, so both events must already have been written
  // inside publish.
  EXPECT_EQ(read_until(first, "{\"n\":1}\n\n"), "data: {\"n\":0.5}\n\ndata: {\"n\":1}\n\n");

  // a mirror that comes later paints the current state at once
  const int second = connect_to(server.port);
  send_all(second, get(0, "/palco/eventos", "localhost:" + std::to_string(server.port)));
  // A late mirror receives the latest state right after the reconnect line.
  const std::string late = off_loop([&] { return read_until(second, "}\n\n"); });
  EXPECT_TRUE(late.ends_with("retry: 1000\n\ndata: {\"n\":1}\n\n")) << late;
  EXPECT_EQ(server.changes, (std::vector<std::size_t>{1, 2}));

  // publish refuses a state containing a line break and returns false; nothing is sent.
  EXPECT_FALSE(server.mirror.publish("{\"a\":1}\n\ndata: forged")) << "a line break would forge an event";
  EXPECT_TRUE(server.mirror.publish(R"({"n":2})"));
  EXPECT_EQ(off_loop([&] { return read_until(first, "\n\n"); }), "data: {\"n\":2}\n\n");
  EXPECT_EQ(off_loop([&] { return read_until(second, "\n\n"); }), "data: {\"n\":2}\n\n");

  // a mirror sends nothing back: one that does is let go, like one that closes
  send_all(second, "x");
  // After the stray byte the server closes this mirror, so nothing more arrives and the count
  // drops to 1.
  EXPECT_EQ(off_loop([&] { return read_to_end(second); }), "");
  close(second);
  EXPECT_EQ(server.changes, (std::vector<std::size_t>{1, 2, 1}));
  close(first);
  while (server.mirror.mirrors() > 0) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(server.changes, (std::vector<std::size_t>{1, 2, 1, 0}));
}

TEST(MirrorServer, DropsTheMirrorThatStopsReadingAndKeepsTheOthers) {
  Server server;
  // A 4096-byte receive buffer makes this mirror fall behind quickly once it stops reading.
  const int slow = connect_to(server.port, "127.0.0.1", 4096);
  send_all(slow, server.local("/palco/eventos"));
  const int fast = connect_to(server.port);
  send_all(fast, server.local("/palco/eventos"));
  off_loop([&] { return read_until(fast, "retry: 1000\n\n"); });
  while (server.mirror.mirrors() < 2) g_main_context_iteration(nullptr, TRUE);

  const std::string state = "{\"pad\":\"" + std::string(16 * 1024, 'x') + "\"}";
  // The 8 is "data: " (6) plus the closing "\n\n" (2).
  const std::size_t event = state.size() + 8;  // "data: " … "\n\n"
  std::size_t published = 0;
  // The fast mirror reads each state before the next is sent, so only the slow one falls behind.
  while (server.mirror.mirrors() == 2 && published < 64 * 1024 * 1024) {
    ASSERT_TRUE(server.mirror.publish(state));
    published += event;
    std::string got;
    char buffer[65536];
    // Drains the fast mirror without blocking; on EAGAIN one blocking iteration lets the server
    // write more.
    while (got.size() < event) {
      serve_pending();
      const ssize_t n = recv(fast, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) FAIL() << "the fast mirror was dropped";
      else g_main_context_iteration(nullptr, TRUE);
    }
  }
  EXPECT_EQ(server.mirror.mirrors(), 1u);
  // held: the bound, the kernel's buffers on both ends, and the state in flight; never what was published
  EXPECT_LT(published, MirrorServer::kMaxQueued + 2 * 1024 * 1024) << "published before the drop";
  EXPECT_EQ(server.changes.back(), 1u);
  // the dropped mirror's connection ends (reset: nothing left waiting for it)
  EXPECT_LT(off_loop([&] { return read_to_end(slow); }).size(), published);
  close(slow);

  EXPECT_TRUE(server.mirror.publish(R"({"after":true})"));
  // The remaining mirror still gets new states after the drop.
  EXPECT_EQ(off_loop([&] { return read_until(fast, "{\"after\":true}\n\n"); }), "data: {\"after\":true}\n\n");
  close(fast);
}

TEST(MirrorServer, SaysInPortugueseWhenThePortIsTaken) {
  Server taken;
  MirrorServer second([](std::size_t) {});
  // Listening on a port the first server holds fails with a Portuguese message; port() stays 0 and
  // the first server keeps answering.
  const std::string why = second.listen(taken.port);
  EXPECT_EQ(why, "A porta " + std::to_string(taken.port) +
                     " já está em uso por outro programa: escolha outra porta para o palco no OBS");
  EXPECT_EQ(second.port(), 0);
  EXPECT_EQ(status_of(ask(taken.port, taken.local())), 200) << "the first one still answers";
}
