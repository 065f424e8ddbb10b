// The real server against what a hostile client or a page elsewhere can send: forms in a visitor's name,
// forged forwarded-for lines, neighbours of one IPv6 network, streams that never read, tokens to revoke.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <set>

#include "admin_auth.h"
#include "server_harness.h"

using namespace zunivo::testing;

namespace {

constexpr const char* kEmail = "op@zunivo.test";
constexpr const char* kPassword = "senha-de-teste-longa";

ServerOptions with_admin(std::map<std::string, std::string> env = {}) {
  env.emplace("ZUNIVO_ADMIN_EMAIL", kEmail);
  env.emplace("ZUNIVO_ADMIN_PASSWORD", kPassword);
  return {{}, std::move(env)};
}

json vote(const char* name = "Maria Souza") {
  return {{"urna", "left"}, {"reais", 5}, {"voterName", name}, {"voterCpf", "52998224725"}};
}

// A stream opened as `forwarded` (the proxy's entry), held open unread; status 0 when no answer came in 10 s.
struct OpenStream {
  int fd = -1;
  int status = 0;
  OpenStream(unsigned short port, const std::string& forwarded, int receive_buffer = 0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    // Set before connecting, so the window offered to the server stays this small.
    if (receive_buffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + forwarded + "\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
    char head[12];
    std::size_t got = 0;
    while (got < sizeof head) {
      const auto n = recv(fd, head + got, sizeof head - got, 0);
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
    status = std::stoi(std::string(head + 9, 3));
  }
  ~OpenStream() {
    if (fd >= 0) close(fd);
  }
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;
};

TEST(HostileServer, BodiesThatAreNotJsonAreRefusedBeforeAnythingIsMade) {
  ServerProcess server(with_admin());
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  ASSERT_EQ(client.post("/admin/round", session_body(5), admin).status, 200);

  const std::string charge = vote().dump(), login = json{{"email", kEmail}, {"password", kPassword}}.dump(),
                    session = session_body(9).dump();
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x",
                           "application/jsonx", ""}) {
    SCOPED_TRACE(type);
    const std::map<std::string, std::string> typed{{"Content-Type", type}};
    auto with_token = admin;
    with_token.emplace("Content-Type", type);
    for (const auto& [target, body, headers] :
         std::vector<std::tuple<std::string, std::string, std::map<std::string, std::string>>>{
             {"/api/votes", charge, typed},
             {"/admin/login", login, typed},
             {"/admin/round", session, with_token},
             {"/admin/round/close", "{}", with_token}}) {
      const auto answer = client.request("POST", target, body, headers);
      EXPECT_EQ(answer.status, 415) << target << " " << answer.body;
      EXPECT_EQ(answer.data()["error"], "Envie o corpo do pedido como JSON (Content-Type: application/json).");
    }
  }
  // Without any Content-Type line at all.
  const auto bare = client.raw("POST /api/votes HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(charge.size()) + "\r\n\r\n" + charge);
  EXPECT_TRUE(bare.starts_with("HTTP/1.1 415")) << bare;

  // Nothing was made: no charge, the session still the 5-minute one and open.
  EXPECT_TRUE(client.get("/admin/payments", admin).data()["payments"].empty());
  const auto round = client.get("/admin/round", admin).data()["round"];
  ASSERT_FALSE(round.is_null());  // a closed session would read as none
  EXPECT_EQ(round["durationMs"], 300000);

  // JSON is taken however its type is spelled.
  for (const char* type : {"application/json; charset=utf-8", "Application/JSON"}) {
    EXPECT_EQ(client.request("POST", "/api/votes", charge, {{"Content-Type", type}}).status, 200) << type;
  }
}

// A charge sent with these forwarded-for lines, each a header line of its own; the answer's status.
int charge_from(const HttpClient& client, const std::vector<std::string>& forwarded) {
  const std::string body = vote().dump();
  std::string bytes = "POST /api/votes HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  for (const auto& line : forwarded) bytes += "X-Forwarded-For: " + line + "\r\n";
  bytes += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string answer = client.raw(bytes);
  return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0;
}

TEST(HostileServer, ChargesAndLoginsAreLimitedPerClientHoweverItNamesItself) {
  ServerProcess server(with_admin());
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  ASSERT_EQ(client.post("/admin/round", session_body(5), admin).status, 200);

  // Eleven charges each: ten at once are allowed to one client, the eleventh is not.
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(int)> lines;
    int accepted;
  };
  const std::vector<Case> cases{
      {"a forged line before the proxy's",
       [](int i) {
         return std::vector<std::string>{"198.51.100." + std::to_string(i), "203.0.113.50"};
       },
       10},
      {"forged entries on the proxy's line",
       [](int i) {
         return std::vector<std::string>{"203.0.113.51", "192.0.2." + std::to_string(i) + ", 203.0.113.52"};
       },
       10},
      {"addresses of one IPv6 /64",
       [](int i) { return std::vector<std::string>{"2001:db8:1:2::" + std::to_string(i + 1)}; }, 10},
      {"the /64 spelled out in full",
       [](int i) { return std::vector<std::string>{"2001:0db8:0001:0003:" + std::to_string(1000 + i) + "::"}; }, 10},
      {"eleven IPv6 networks",
       [](int i) { return std::vector<std::string>{"2001:db8:2:" + std::to_string(i + 1) + "::1"}; }, 11},
  };
  for (const auto& c : cases) {
    int accepted = 0;
    for (int i = 0; i < 11; ++i) {
      const int status = charge_from(client, c.lines(i));
      ASSERT_TRUE(status == 200 || status == 429) << c.what << ": " << status;
      accepted += status == 200;
    }
    EXPECT_EQ(accepted, c.accepted) << c.what;
  }

  int refused_logins = 0;
  for (int i = 0; i < 6; ++i) {
    const auto answer = client.post("/admin/login", {{"email", kEmail}, {"password", "errada"}},
                                    {{"x-forwarded-for", "2001:db8:9:9::" + std::to_string(i + 1)}});
    refused_logins += answer.status == 429;
  }
  EXPECT_EQ(refused_logins, 1);
}

TEST(HostileServer, TheStreamNeverCarriesANameAsTyped) {
  ServerProcess server(with_admin());
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  ASSERT_EQ(client.post("/admin/round", session_body(5), admin).status, 200);
  EventReader stream(server.port());
  ASSERT_TRUE(stream.next());  // the round

  int from = 0;
  const auto charge = [&](const std::string& name) {
    return client.post("/api/votes", vote(name.c_str()), {{"x-forwarded-for", "192.0.2." + std::to_string(++from)}});
  };
  // Names that hide text or turn it around are refused, and nothing is made of them.
  for (const char* hidden : {"\xE2\x80\xAE"
                             "ANA",
                             "Ana\xC2\x85"
                             "Bia",
                             "Ana\xE2\x80\xA8"
                             "Bia",
                             "Ana\xE2\x80\xA9", "c\xE2\x80\x8Dpf"}) {
    const auto refused = charge(hidden);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.data()["error"],
              "voterName com caracteres invisíveis (de direção do texto, de quebra de linha ou de largura zero); "
              "escreva o nome sem eles");
  }
  EXPECT_TRUE(client.get("/admin/payments", admin).data()["payments"].empty());

  const std::vector<std::pair<std::string, std::string>> shown{
      {"FULANODETAL_CPF_52998224725**", "ful**"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80 Ana", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80**"},
  };
  for (const auto& [name, censored] : shown) {
    const auto made = charge(name);
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string id = made.data()["id"];
    ASSERT_EQ(client.post("/admin/payments/" + id + "/confirm", json::object(), admin).status, 200);
    const auto event = stream.next();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["paymentId"], id);
    EXPECT_EQ((*event)["viewer"], censored) << name;
  }
}

TEST(HostileServer, AnAdminTokenEndsAtLogoutAndWhenThePasswordChanges) {
  TempDir data;
  const auto start = [&](std::map<std::string, std::string> password) {
    password.emplace("ZUNIVO_ADMIN_EMAIL", kEmail);
    password.emplace("ZUNIVO_DATA_DIR", data.path().string());
    return std::make_unique<ServerProcess>(ServerOptions{{}, std::move(password)});
  };
  auto server = start({{"ZUNIVO_ADMIN_PASSWORD", kPassword}});
  auto client = server->client();
  const auto one = admin_login(client, kEmail, kPassword), other = admin_login(client, kEmail, kPassword);

  EXPECT_EQ(client.post("/admin/logout", json::object()).status, 401);  // no token, nothing to end
  auto as_text = one;
  as_text.emplace("Content-Type", "text/plain");
  EXPECT_EQ(client.request("POST", "/admin/logout", "{}", as_text).status, 415);
  EXPECT_EQ(client.get("/admin/logout", one).status, 405);
  EXPECT_EQ(client.get("/admin/round", one).status, 200);  // none of those ended it

  const auto out = client.post("/admin/logout", json::object(), one);
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(client.get("/admin/round", one).status, 401);
  EXPECT_EQ(client.post("/admin/logout", json::object(), one).status, 401);
  EXPECT_EQ(client.get("/admin/round", other).status, 200);  // only the token that logged out

  // A restart with the same password keeps the tokens; another password or a hash given instead ends them.
  struct Restart {
    const char* what;
    std::map<std::string, std::string> env;
    std::string password;
    bool kept;
  };
  const std::vector<Restart> restarts{
      {"the same password", {{"ZUNIVO_ADMIN_PASSWORD", kPassword}}, kPassword, true},
      {"another password", {{"ZUNIVO_ADMIN_PASSWORD", "outra-senha-bem-longa"}}, "outra-senha-bem-longa", false},
      {"that password again", {{"ZUNIVO_ADMIN_PASSWORD", "outra-senha-bem-longa"}}, "outra-senha-bem-longa", true},
      {"a hash in place of the password",
       {{"ZUNIVO_ADMIN_PASSWORD_HASH", zunivo::server::hash_password("terceira-senha-longa")}},
       "terceira-senha-longa",
       false},
  };
  auto token = other;
  for (const auto& restart : restarts) {
    SCOPED_TRACE(restart.what);
    ASSERT_EQ(server->stop(), 0);
    server = start(restart.env);
    client = server->client();
    EXPECT_EQ(client.get("/admin/round", token).status, restart.kept ? 200 : 401);
    token = admin_login(client, kEmail, restart.password);
    EXPECT_EQ(client.get("/admin/round", token).status, 200);
  }
}

TEST(HostileServer, OneClientCannotTakeEveryStream) {
  ServerProcess server(with_admin({{"ZUNIVO_MAX_STREAMS_PER_CLIENT", "4"}}));
  std::vector<std::unique_ptr<OpenStream>> held;
  const auto open = [&](const std::string& from) {
    held.push_back(std::make_unique<OpenStream>(server.port(), from));
    return held.back()->status;
  };
  for (int i = 0; i < 4; ++i) ASSERT_EQ(open("203.0.113.9"), 200) << i;
  EXPECT_EQ(open("203.0.113.9"), 503);
  EXPECT_EQ(open("203.0.113.10"), 200);  // the next address is a viewer of its own

  // An IPv6 network counts as one client, however many of its addresses it uses.
  for (const char* neighbour : {"2001:db8:7:7::1", "2001:db8:7:7::2", "2001:db8:7:7:ffff::", "2001:db8:7:7::4"}) {
    ASSERT_EQ(open(neighbour), 200) << neighbour;
  }
  EXPECT_EQ(open("2001:db8:7:7::99"), 503);
  EXPECT_EQ(open("2001:db8:7:8::1"), 200);
  EXPECT_EQ(server.client().get("/api/round").status, 200);
}

// Lowers this test process's own open-file limit, which the server inherits; the other tests here need a few
// dozen descriptors at most.
TEST(HostileServer, StreamsNeverTakeTheDescriptorsRequestsNeed) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 512) limit.rlim_max = 512;
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  const auto files = static_cast<int>(limit.rlim_max);

  ServerProcess server(with_admin());
  std::vector<std::unique_ptr<OpenStream>> held;
  int opened = 0, refused = 0;
  // From addresses of their own, so only the total cap can stop them.
  for (int i = 0; i < files && refused == 0; ++i) {
    held.push_back(std::make_unique<OpenStream>(server.port(),
                                                "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)));
    ASSERT_TRUE(held.back()->status == 200 || held.back()->status == 503) << i << ": " << held.back()->status;
    (held.back()->status == 200 ? opened : refused) += 1;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_LE(opened, files - 128);
  EXPECT_GE(opened, files / 2);
  // With every stream it allows held open, the server still answers the public and the admin.
  const auto client = server.client();
  EXPECT_EQ(client.get("/api/round").status, 200);
  EXPECT_FALSE(admin_login(client, kEmail, kPassword).empty());
  EXPECT_NE(server.error_output().find("fluxos de eventos (limite de 512 arquivos abertos"), std::string::npos)
      << server.error_output();
}

TEST(HostileServer, AStreamDroppedForNotReadingIsResetNotLeftDraining) {
  ServerProcess server(with_admin());
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  ASSERT_EQ(client.post("/admin/round", session_body(5), admin).status, 200);
  OpenStream idle(server.port(), "198.51.100.200", 4096);
  ASSERT_EQ(idle.status, 200);

  // Events until the server gives up on the stream; only an error or a hang-up wakes a poll for no events, and
  // a graceful close would keep its end behind everything the client has not read.
  pollfd hangup{idle.fd, 0, 0};
  int sent = 0;
  while (sent < 20000 && poll(&hangup, 1, 0) == 0) {
    ASSERT_EQ(client.post("/admin/round/fake-vote", json::object(), admin).status, 200);
    ++sent;
  }
  ASSERT_EQ(poll(&hangup, 1, 10000), 1) << "no reset after " << sent << " events";
  EXPECT_TRUE(hangup.revents & (POLLERR | POLLHUP)) << hangup.revents;
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(idle.fd, SOL_SOCKET, SO_ERROR, &error, &size);
  EXPECT_EQ(error, ECONNRESET);
}

TEST(HostileServer, AStreamThatPausesGetsTheRestOfEveryPartialSendAndNothingTwice) {
  ServerProcess server(with_admin());
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  ASSERT_EQ(client.post("/admin/round", session_body(5), admin).status, 200);
  OpenStream paused(server.port(), "198.51.100.201", 4096);
  ASSERT_EQ(paused.status, 200);

  // Far more than the socket takes, far less than a dropped stream's backlog: sends end part-way.
  constexpr int kVotes = 1000;
  for (int i = 0; i < kVotes; ++i) {
    ASSERT_EQ(client.post("/admin/round/fake-vote", json::object(), admin).status, 200);
  }
  std::string bytes;
  std::vector<std::string> ids;
  char chunk[8192];
  while (static_cast<int>(ids.size()) < kVotes) {
    const auto n = recv(paused.fd, chunk, sizeof chunk, 0);
    ASSERT_GT(n, 0) << "after " << ids.size() << " votes";
    bytes.append(chunk, static_cast<std::size_t>(n));
    for (auto at = bytes.find("\n\n"); at != std::string::npos; at = bytes.find("\n\n")) {
      const std::string message = bytes.substr(0, at);
      bytes.erase(0, at + 2);
      const auto data = message.find("data: ");
      if (data == std::string::npos) continue;  // the answer's head, a ping
      const auto event = json::parse(message.substr(data + 6), nullptr, false);
      ASSERT_FALSE(event.is_discarded()) << message;  // never a message torn or spliced
      if (event["type"] == "vote") ids.push_back(event["paymentId"]);
    }
  }
  // All of them, once each: a resent part would repeat one, a lost part would leave the loop short.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(kVotes));
  EXPECT_TRUE(bytes.find("data: ") == std::string::npos) << bytes;  // nothing after the last vote but pings
}

}  // namespace
