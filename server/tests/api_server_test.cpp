// The real server end to end on SQLite with the sandbox gateway: public routes, event streams, charges and
// their confirmation, the admin's whole session flow, and the pages; the session history on PostgreSQL too.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "server_harness.h"

using namespace zunivo::testing;

namespace {

constexpr const char* kEmail = "op@zunivo.test";
constexpr const char* kPassword = "senha-de-teste-longa";

// ServerOptions is {command-line args, environment}. The two variables give the admin a known
// login instead of a generated one.
ServerOptions with_admin(std::vector<std::string> args = {}) {
  return {std::move(args), {{"ZUNIVO_ADMIN_EMAIL", kEmail}, {"ZUNIVO_ADMIN_PASSWORD", kPassword}}};
}

// The CPF given here is accepted by the server. The test further down with a last digit one higher
// is refused as invalid.
json vote(const char* urna, int reais, const char* name = "Maria Souza", const char* cpf = "52998224725") {
  return {{"urna", urna}, {"reais", reais}, {"voterName", name}, {"voterCpf", cpf}};
}

TEST(ApiServer, AVoteFromChargeToConfirmationReachesEveryStreamOnceAndInOrder) {
  ServerProcess server(with_admin());
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);

  EXPECT_EQ(client.get("/api/round").data()["round"], nullptr);
  // Without a session, a charge is refused with 409 before any charge exists.
  EXPECT_EQ(client.post("/api/votes", vote("left", 10)).status, 409);  // no session yet

  // A stream's first event is always a round snapshot. Here it shows no round, because none has
  // been opened yet.
  EventReader early(server.port());
  ASSERT_EQ(early.status(), 200);
  const auto first = early.next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["type"], "round");
  EXPECT_EQ((*first)["round"], nullptr);

  const auto opened = client.post("/admin/round", session_body(5), admin);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string round_id = opened.data()["round"]["id"];
  const auto round_event = early.next();
  ASSERT_TRUE(round_event);
  EXPECT_EQ((*round_event)["round"]["id"], round_id);
  // session_body(5) asks for 5 minutes: 5 × 60000 = 300000 ms. The remaining time must be close to
  // that but may already have ticked down.
  EXPECT_EQ((*round_event)["round"]["durationMs"], 300000);
  EXPECT_EQ((*round_event)["round"]["leftLabel"], "22");
  EXPECT_GT((*round_event)["remainingMs"], 290000);

  // A stream opened after the session started gets that session as its first event. This is the
  // same snapshot an earlier stream got as a live event.
  EventReader late(server.port());
  const auto late_first = late.next();
  ASSERT_TRUE(late_first);
  EXPECT_EQ((*late_first)["round"]["id"], round_id);

  // Three charges, confirmed in a different order than created; a repeat confirmation is harmless.
  std::vector<std::string> ids;
  for (const auto& [urna, reais] : std::vector<std::pair<const char*, int>>{{"left", 10}, {"right", 7}, {"nulo", 5}}) {
    const auto charge = client.post("/api/votes", vote(urna, reais));
    ASSERT_EQ(charge.status, 200) << charge.body;
    const auto data = charge.data();
    EXPECT_EQ(data["status"], "pending");
    EXPECT_EQ(data["votes"], reais);
    EXPECT_EQ(data["urna"], urna);
    // Each charge answer carries a Pix payload with a fixed opening and a non-empty image.
    EXPECT_TRUE(data["pix"]["payload"].get<std::string>().starts_with("000201"));
    EXPECT_FALSE(data["pix"]["image"].get<std::string>().empty());
    // The CPF never comes back in the answer.
    EXPECT_EQ(charge.body.find("52998224725"), std::string::npos);
    ids.push_back(data["id"]);
    EXPECT_EQ(client.get("/api/votes/" + ids.back()).data()["status"], "pending");
  }
  // The order is second, first, second again, third. The repeat must still answer 200 "confirmed",
  // yet publish no second vote.
  for (const auto& id : {ids[1], ids[0], ids[1], ids[2]}) {
    const auto confirmed = client.post("/admin/payments/" + id + "/confirm", json::object(), admin);
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    EXPECT_EQ(confirmed.data()["status"], "confirmed");
  }
  // The loop flip gives each stream a known event after the votes. An empty list of events before
  // it proves the repeated confirmation published nothing.
  const auto mark = flip_loop(client, admin);  // published after the repeat, so it shows what the repeat did
  ASSERT_TRUE(mark);
  for (auto* reader : {&early, &late}) {
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
      const auto event = reader->next();
      ASSERT_TRUE(event);
      ASSERT_EQ((*event)["type"], "vote");
      seen.push_back((*event)["paymentId"]);
      // The public stream shows the viewer only in this shortened form. The admin list below has
      // the full name.
      EXPECT_EQ((*event)["viewer"], "mar**");  // the public stream never carries the whole name
    }
    // Votes reach each stream in confirmation order (1, 0, 2), not in creation order.
    EXPECT_EQ(seen, (std::vector<std::string>{ids[1], ids[0], ids[2]}));
    const auto before_mark = events_until(*reader, loop_mark(*mark));
    ASSERT_TRUE(before_mark);
    EXPECT_EQ(json(*before_mark), json::array()) << "the repeat published something";
  }
  const auto status = client.get("/api/votes/" + ids[0]).data();
  // 10 reais are 1000 cents. The refund is null because nothing was given back.
  EXPECT_EQ(status, (json{{"id", ids[0]},
                          {"status", "confirmed"},
                          {"votes", 10},
                          {"urna", "left"},
                          {"amountCents", 1000},
                          {"sessionId", round_id},
                          {"refund", nullptr}}));
  const auto round = client.get("/api/round").data();
  // Each urna's score is the votes of its confirmed payments, one vote per real here.
  EXPECT_EQ(round["score"], (json{{"left", 10}, {"right", 7}, {"nulo", 5}}));

  const auto payments = client.get("/admin/payments?roundId=" + round_id, admin).data()["payments"];
  ASSERT_EQ(payments.size(), 3u);
  EXPECT_EQ(payments[0]["voterName"], "Maria Souza");  // the admin sees the whole name
  EXPECT_EQ(payments.dump().find("52998224725"), std::string::npos);
  const auto history = client.get("/admin/rounds", admin).data()["rounds"];
  ASSERT_EQ(history.size(), 1u);
  // 1000 + 700 + 500 cents from the three confirmed charges.
  EXPECT_EQ(history[0]["amountCents"], 2200);
  EXPECT_EQ(history[0]["status"], "open");
}

TEST(ApiServer, TheAdminRunsSessionsFromStartToClose) {
  ServerProcess server(with_admin());
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  EventReader stream(server.port());
  ASSERT_TRUE(stream.next());

  // session_body(7) opens a 7-minute session that does not loop by default.
  const auto first = client.post("/admin/round", session_body(7), admin).data();
  const std::string first_id = first["round"]["id"];
  EXPECT_EQ(first["round"]["loop"], false);
  EXPECT_EQ(stream.next().value()["round"]["id"], first_id);

  EXPECT_EQ(client.post("/admin/round/fake-vote", json::object(), admin).status, 200);
  const auto simulated = stream.next();
  ASSERT_TRUE(simulated);
  EXPECT_EQ((*simulated)["type"], "vote");
  // A simulated vote carries a varying number of votes, at least 1. Later checks compare against
  // whatever count came here.
  const int simulated_votes = (*simulated)["votes"];
  EXPECT_GE(simulated_votes, 1);

  // Changing the length keeps the same session and gives it 10 × 60000 ms.
  const auto longer = client.post("/admin/round/duration", session_body(10), admin).data();
  EXPECT_EQ(longer["round"]["id"], first_id);
  EXPECT_EQ(longer["round"]["durationMs"], 600000);
  EXPECT_EQ(stream.next().value()["round"]["durationMs"], 600000);

  const auto looped = client.post("/admin/round/loop", {{"loop", true}}, admin).data();
  EXPECT_EQ(looped["round"]["loop"], true);
  EXPECT_TRUE(stream.next());

  const auto continued = client.post("/admin/round/continue", session_body(3), admin).data();
  EXPECT_EQ(continued["round"]["id"], first_id);
  const auto score = continued["score"];
  // A continue keeps the session's votes. The score is exactly the simulated votes, since nothing
  // was paid.
  EXPECT_EQ(score["left"].get<int>() + score["right"].get<int>() + score["nulo"].get<int>(), simulated_votes);
  EXPECT_TRUE(stream.next());

  const auto restarted = client.post("/admin/round/restart", session_body(3), admin).data();
  EXPECT_NE(restarted["round"]["id"], first_id);
  // A restart opens a different session, which starts with every urna at zero.
  EXPECT_EQ(restarted["score"], (json{{"left", 0}, {"right", 0}, {"nulo", 0}}));
  const auto restart_event = stream.next();
  ASSERT_TRUE(restart_event);
  EXPECT_EQ((*restart_event)["round"]["id"], restarted["round"]["id"]);

  const auto closed = client.post("/admin/round/close", json(), admin);
  ASSERT_EQ(closed.status, 200);
  EXPECT_EQ(closed.data()["round"], nullptr);
  const auto close_event = stream.next();
  ASSERT_TRUE(close_event);
  EXPECT_EQ((*close_event)["round"], nullptr);
  // After a close, streams get an empty round with no time left.
  EXPECT_EQ((*close_event)["remainingMs"], 0);

  // History, newest first: the restarted session closed with nothing, the first one with its simulated votes
  // and no money.
  const auto history = client.get("/admin/rounds", admin).data()["rounds"];
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["status"], "closed");
  EXPECT_EQ(history[1]["id"], first_id);
  // The first session holds only simulated votes, so its money is zero.
  EXPECT_EQ(history[1]["amountCents"], 0);
  const auto payments = client.get("/admin/payments?roundId=" + first_id, admin).data()["payments"];
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0]["status"], "simulated");
  EXPECT_EQ(payments[0]["amountCents"], 0);

  // Commands that need a session say so.
  for (const auto& [path, body] :
       std::vector<std::pair<std::string, json>>{{"/admin/round/duration", session_body(5)},
                                                 {"/admin/round/fake-vote", json::object()},
                                                 {"/admin/round/loop", {{"loop", false}}},
                                                 {"/admin/round/continue", session_body(5)}}) {
    const auto refused = client.post(path, body, admin);
    EXPECT_EQ(refused.status, 409) << path;
    EXPECT_TRUE(refused.data()["error"].is_string()) << path;
  }
}

TEST(ApiServer, RefusesBadInputWithAPortugueseErrorAndTheRightStatus) {
  ServerProcess server(with_admin());
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  ASSERT_EQ(client.post("/admin/round", session_body(5), admin).status, 200);

  // Each case gives the request, the expected status and the exact error message. Every answer
  // must also be JSON.
  const struct {
    std::string method, path, body;
    std::map<std::string, std::string> headers;
    int status;
    std::string error;
  } cases[] = {
      {"POST",
       "/api/votes",
       vote("meio", 10).dump(),
       {},
       400,
       "urna esperado \"left\", \"right\" ou \"nulo\"; recebido \"meio\""},
      {"POST", "/api/votes", vote("left", 4).dump(), {}, 400, "reais esperado inteiro de 5 a 100000; recebido 4"},
      {"POST",
       "/api/votes",
       R"({"urna":"left","reais":12.5,"voterName":"Ana","voterCpf":"52998224725"})",
       {},
       400,
       "reais esperado inteiro de 5 a 100000; recebido 12.5"},
      {"POST",
       "/api/votes",
       vote("left", 10, "Nome Com Mais De Quarenta Caracteres Aqui Sim").dump(),
       {},
       400,
       "voterName esperado nome de 1 a 40 caracteres; recebido \"Nome Com Mais De Quarenta Caracteres Aqui Sim\""},
      {"POST",
       "/api/votes",
       vote("left", 10, "Ana", "52998224726").dump(),
       {},
       400,
       "CPF inválido. Use 000.000.000-00"},
      {"POST", "/api/votes", "{\"urna\":", {}, 400, "corpo esperado JSON válido; recebido texto que não é JSON"},
      {"POST",
       "/api/votes",
       std::string(20, '[') + std::string(20, ']'),
       {},
       400,
       "JSON aninhado demais; esperado no máximo 8 níveis"},
      {"GET", "/api/nada", "", {}, 404, "Rota não encontrada."},
      {"DELETE", "/api/round", "", {}, 405, "Método não permitido."},
      {"GET", "/api/votes/naoexiste", "", {}, 404, "Pagamento não encontrado."},
      {"GET", "/admin/round", "", {}, 401, "Sessão do admin expirada ou inválida. Entre de novo."},
      {"GET",
       "/admin/round",
       "",
       {{"authorization", "Bearer forjado"}},
       401,
       "Sessão do admin expirada ou inválida. Entre de novo."},
      {"POST",
       "/admin/login",
       json{{"email", kEmail}, {"password", "errada"}}.dump(),
       {},
       403,
       "E-mail ou senha recusados."},
      {"POST", "/admin/round", json{{"durationMs", 90000}}.dump(), admin, 400,
       "durationMs esperado minutos inteiros de 1 a 60 (60000 a 3600000 ms); recebido 90000"},
      {"POST", "/admin/round/loop", json{{"loop", "sim"}}.dump(), admin, 400,
       "loop esperado true ou false; recebido \"sim\""},
      {"POST", "/admin/payments/naoexiste/confirm", "{}", admin, 404, "Pagamento não encontrado."},
      {"POST", "/api/webhooks/asaas", "{}", {}, 404, "Rota não encontrada."},  // sandbox: no webhook
  };
  // `admin` doubles as a header map, so admin routes get the login's authorization header.
  for (const auto& c : cases) {
    const auto answer = client.request(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(answer.data().value("error", ""), c.error) << c.method << " " << c.path;
    EXPECT_EQ(answer.headers.at("content-type"), "application/json");
  }

  // Over 16 KiB: 413 and the connection closes.
  const auto big = client.request("POST", "/api/votes", std::string(17 * 1024, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.data()["error"], "Corpo do pedido grande demais; máximo 16 KiB.");
  // A request line that is not HTTP gets a raw 400 answer.
  const auto garbage = client.raw("NADA DISSO\r\n\r\n");
  EXPECT_TRUE(garbage.starts_with("HTTP/1.1 400")) << garbage;

  // Nothing refused reached the store.
  const auto payments = client.get("/admin/payments", admin).data()["payments"];
  EXPECT_TRUE(payments.empty()) << payments.dump();
  // Neither the invalid CPF nor the admin password shows up in the server's error output.
  EXPECT_EQ(server.error_output().find("52998224726"), std::string::npos);
  EXPECT_EQ(server.error_output().find(kPassword), std::string::npos);
}

TEST(ApiServer, ChargesAndLoginsFromOneAddressAreRateLimited) {
  ServerProcess server(with_admin());
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  ASSERT_EQ(client.post("/admin/round", session_body(5), admin).status, 200);
  int accepted = 0, limited = 0;
  // All fifteen charges claim the same forwarded address. The test expects 10 to pass and 5 to be
  // refused with 429.
  for (int i = 0; i < 15; ++i) {
    const auto answer = client.post("/api/votes", vote("left", 5), {{"x-forwarded-for", "203.0.113.9"}});
    (answer.status == 200 ? accepted : limited) += 1;
    if (answer.status == 429) {
      EXPECT_EQ(answer.data()["error"], "Muitos pedidos de Pix deste endereço. Espere um minuto e tente de novo.");
    }
  }
  EXPECT_EQ(accepted, 10);
  EXPECT_EQ(limited, 5);
  // Another address behind the same proxy is not held back.
  EXPECT_EQ(client.post("/api/votes", vote("left", 5), {{"x-forwarded-for", "203.0.113.10"}}).status, 200);

  int refused_logins = 0;
  // Six wrong logins from one address: exactly the sixth is refused with 429, and the first five
  // get 403. The earlier admin login sent no forwarded header, so it did not count against this
  // address.
  for (int i = 0; i < 6; ++i) {
    const auto answer =
        client.post("/admin/login", {{"email", kEmail}, {"password", "errada"}}, {{"x-forwarded-for", "198.51.100.7"}});
    if (answer.status == 429) ++refused_logins;
  }
  EXPECT_EQ(refused_logins, 1);
}

TEST(ApiServer, PagesAreServedCompressedOrPlainWithTheirPolicies) {
  ServerProcess server(with_admin());
  const auto client = server.client();
  const auto plain = client.get("/desktop.html");
  ASSERT_EQ(plain.status, 200);
  EXPECT_NE(plain.body.find("<html"), std::string::npos);
  EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
  EXPECT_EQ(plain.headers.at("content-type"), "text/html; charset=utf-8");
  const std::string policy = plain.headers.at("content-security-policy");
  // Each directive must appear somewhere in the page's security policy header.
  for (const char* part : {"script-src 'self'", "img-src 'self' data:", "connect-src 'self'", "frame-ancestors 'none'",
                           "object-src 'none'", "base-uri 'none'"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(plain.headers.at("x-content-type-options"), "nosniff");
  EXPECT_EQ(plain.headers.at("referrer-policy"), "no-referrer");

  const auto packed = client.get("/desktop.html", {{"accept-encoding", "gzip, br"}});
  // When the client accepts both gzip and br, the page comes as br and is smaller than the plain
  // one.
  EXPECT_EQ(packed.headers.at("content-encoding"), "br");
  EXPECT_LT(packed.body.size(), plain.body.size());
  // br with q=0 means br is refused, so the page comes uncompressed.
  EXPECT_EQ(client.get("/desktop.html", {{"accept-encoding", "br;q=0"}}).headers.count("content-encoding"), 0u);

  const auto script = client.get("/js/round.mjs");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.headers.at("content-type"), "text/javascript; charset=utf-8");
  // Scripts get no security policy header; only pages do, though both get nosniff.
  EXPECT_EQ(script.headers.count("content-security-policy"), 0u);
  EXPECT_EQ(script.headers.at("x-content-type-options"), "nosniff");

  // One file that does not exist, and two paths leaving the site folder, one of them
  // percent-encoded. Each answers 404.
  for (const char* missing : {"/js/nada.mjs", "/../CMakeLists.txt", "/js/%2e%2e/app.css"}) {
    const auto answer = client.get(missing);
    EXPECT_EQ(answer.status, 404) << missing;
    EXPECT_EQ(answer.data()["error"], "Página não encontrada.") << missing;
  }
  const auto api = client.get("/api/round");
  EXPECT_EQ(api.headers.at("x-content-type-options"), "nosniff");
}

TEST(ApiServer, SandboxChargesConfirmThemselvesAfterTheConfiguredDelay) {
  auto options = with_admin();
  // In the sandbox, a charge confirms itself after 300 ms, so no admin confirmation appears in
  // this test.
  options.env["ZUNIVO_PIX_SANDBOX_CONFIRM_MS"] = "300";
  ServerProcess server(options);
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  ASSERT_EQ(client.post("/admin/round", session_body(5), admin).status, 200);
  EventReader stream(server.port());
  ASSERT_TRUE(stream.next());
  const std::string id = client.post("/api/votes", vote("right", 6)).data()["id"];
  const auto event = stream.next();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["paymentId"], id);
  EXPECT_EQ((*event)["votes"], 6);
  EXPECT_EQ(client.get("/api/votes/" + id).data()["status"], "confirmed");
}

TEST(ApiServer, AFirstStartPrintsAGeneratedPasswordOnceAndKeepsOnlyItsHash) {
  TempDir data;
  std::string password;
  {
    // Empty environment: without the admin variables, the first start generates a password.
    ServerProcess first({{"--data-dir", data.path().string()}, {}});
    for (const auto& line : first.startup_lines()) {
      const auto at = line.find("a senha ");
      // "a senha " is 8 characters long, so the 20 characters after it are taken as the password.
      if (at != std::string::npos) password = line.substr(at + 8, 20);
    }
    ASSERT_EQ(password.size(), 20u);
    EXPECT_NO_THROW(admin_login(first.client(), "admin@localhost", password));
    EXPECT_EQ(first.stop(), 0);
  }
  ServerProcess second({{"--data-dir", data.path().string()}, {}});
  // The second start on the same data folder prints the password nowhere, yet it still logs in.
  // Only its hash was kept.
  for (const auto& line : second.startup_lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
  EXPECT_NO_THROW(admin_login(second.client(), "admin@localhost", password));
  EXPECT_EQ(second.error_output().find(password), std::string::npos);
}

TEST(ApiServer, StreamsPastTheCapAreRefusedWithA503) {
  // With at most two streams, the third connection is refused with 503.
  ServerProcess server(with_admin({"--max-streams", "2"}));
  EventReader a(server.port()), b(server.port());
  ASSERT_TRUE(a.next());
  ASSERT_TRUE(b.next());
  EventReader c(server.port());
  EXPECT_EQ(c.status(), 503);
}

TEST(ApiServer, NoChargeIsMadeWhenTheSessionEndsBeforeItCouldBePaid) {
  auto options = with_admin();
  // The margin needed before a session ends is one hour. A 1-minute session is always too short,
  // so any charge in it is refused before it is made.
  options.env["ZUNIVO_CHARGE_MARGIN_SECONDS"] = "3600";
  ServerProcess server(options);
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  ASSERT_EQ(client.post("/admin/round", session_body(1), admin).status, 200);
  const auto refused =
      client.post("/api/votes", {{"urna", "left"}, {"reais", 5}, {"voterName", "Ana"}, {"voterCpf", "52998224725"}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.data()["error"],
            "A rodada está terminando e o seu Pix não chegaria a tempo. Espere a próxima rodada.");
  EXPECT_TRUE(client.get("/admin/payments", admin).data()["payments"].empty());
}

// Milliseconds since the Unix epoch, the same basis as the server's startedAt. This lets the close
// be bracketed below.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The real server on each store: the history keeps when a session opened through a continue and a new length,
// its time on the air stops at its close, and its simulated votes are counted apart from the money.
class HistoryOnBothStores : public ::testing::TestWithParam<std::string> {};

TEST_P(HistoryOnBothStores, AContinuedSessionKeepsItsOpeningAndItsSimulatedVotesApart) {
  auto options = with_admin();
  std::unique_ptr<TestDatabase> database;
  // The PostgreSQL case runs on a test database when one is configured and is skipped otherwise.
  if (GetParam() == "postgresql") {
    if (!TestDatabase::available()) GTEST_SKIP() << "ZUNIVO_TEST_DATABASE_URL not set (make test sets it)";
    database = std::make_unique<TestDatabase>();
    options.env["ZUNIVO_DATABASE_URL"] = database->url();
  }
  ServerProcess server(options);
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  // History is newest first, so element 0 is the session under test.
  const auto latest = [&] { return client.get("/admin/rounds", admin).data()["rounds"][0]; };

  const auto opened = client.post("/admin/round", session_body(5), admin);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::int64_t opened_at = opened.data()["round"]["startedAt"];
  const auto charge = client.post("/api/votes", vote("left", 7));
  ASSERT_EQ(charge.status, 200) << charge.body;
  ASSERT_EQ(client.post("/admin/payments/" + charge.data()["id"].get<std::string>() + "/confirm", json::object(), admin)
                .status,
            200);
  // One paid vote and three simulated ones make the four payments checked below.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(client.post("/admin/round/fake-vote", json::object(), admin).status, 200);
  int simulated = 0;
  const json payments = client.get("/admin/payments", admin).data()["payments"];
  ASSERT_EQ(payments.size(), 4u);
  for (const auto& p : payments) {
    if (p["status"] == "simulated") simulated += p["votes"].get<int>();
  }
  // `count` is the number of simulated payments, and `votes` their summed votes.
  const json expected = {{"count", 3}, {"votes", simulated}};
  EXPECT_EQ(client.get("/admin/round", admin).data()["simulated"], expected);

  // The continue comes once the first run has lasted a while, so its start differs from the opening.
  std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(opened_at + 20)));
  const auto continued = client.post("/admin/round/continue", session_body(3), admin);
  ASSERT_EQ(continued.status, 200) << continued.body;
  const std::int64_t started_at = continued.data()["round"]["startedAt"];
  ASSERT_GE(started_at, opened_at + 20);
  // A new length of 4 minutes is 240000 ms, applied to the continued run.
  ASSERT_EQ(client.post("/admin/round/duration", session_body(4), admin).status, 200);

  auto row = latest();
  EXPECT_EQ(row["openedAt"], opened_at);
  EXPECT_EQ(row["startedAt"], started_at);
  EXPECT_EQ(row["durationMs"], 240000);
  // Two runs: the opening and the continue.
  EXPECT_EQ(row["runs"], 2);
  EXPECT_EQ(row["simulated"], expected);
  // 7 reais make 700 cents. The simulated votes add nothing to the money.
  EXPECT_EQ(row["amountCents"], 700);

  const std::int64_t before_close = wall_ms();
  ASSERT_EQ(client.post("/admin/round/close", json::object(), admin).status, 200);
  const std::int64_t after_close = wall_ms();
  row = latest();
  const std::int64_t ran = row["ranMs"];
  // ranMs is counted from the opening, not from the last start. It must fall between the two clock
  // readings taken around the close, each minus openedAt.
  EXPECT_GE(ran, before_close - opened_at);
  EXPECT_LE(ran, after_close - opened_at);
  // Read again later: a closed session's time stays as it was.
  std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(after_close + 20)));
  row = latest();
  EXPECT_EQ(row["ranMs"], ran);
  EXPECT_EQ(row["openedAt"], opened_at);
  EXPECT_EQ(row["status"], "closed");
  EXPECT_EQ(row["simulated"], expected);
  EXPECT_EQ(row["amountCents"], 700);
}

// Names the two cases by their parameter, "sqlite" and "postgresql".
INSTANTIATE_TEST_SUITE_P(Both, HistoryOnBothStores, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
