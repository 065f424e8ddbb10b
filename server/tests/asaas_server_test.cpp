// The Asaas gateway against a fake Asaas on loopback: the charge's three calls, its failure, and the
// webhook: forged, replayed, both paid events for one payment.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <tuple>
#include <mutex>
#include <thread>

#include "server_harness.h"

using namespace zunivo::testing;

namespace {

// The admin login, the gateway key and the webhook token the server process starts with; the
// webhook test later searches the server's error output for the key and the token so that neither
// is printed.
constexpr const char* kEmail = "op@zunivo.test";
constexpr const char* kPassword = "senha-de-teste-longa";
constexpr const char* kApiKey = "chave-da-api-secreta";
constexpr const char* kWebhookToken = "token-do-webhook-secreto";

// One request as the fake saw it: method and path from the request line, the access_token header's
// value (empty when the header is absent), and everything after the blank line as body.
struct Seen {
  std::string method, path, access_token, body;
};

// Answers the calls a charge makes, each connection on a thread of its own; `fail` makes the payment call answer
// 500, hold() keeps calls unanswered until the test releases them, and every call is counted.
class FakeAsaas {
 public:
  FakeAsaas() = default;
  // The body runs before any member is destroyed, listener_ included, so setting stop_ and waking
  // all waiters lets a connection thread parked in answer() on a held path return instead of
  // waiting forever.
  ~FakeAsaas() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }
  // Calls whose path starts with `path` get no answer until release().
  void hold(const std::string& path) {
    // One prefix at a time: a second hold() replaces the first, and only calls that arrive
    // afterwards are parked.
    std::lock_guard lock(mutex_);
    held_path_ = path;
  }
  void release() {
    {
      // Clearing the prefix stops new calls from being held and also makes the wait predicate in
      // answer() true, so the notify below frees every call already parked.
      std::lock_guard lock(mutex_);
      held_path_.clear();
    }
    changed_.notify_all();
  }
  // Waits until `count` calls are being held; false after a minute.
  bool holding(int count) {
    // answer() notifies after each increment of held_, so this returns as soon as `count` calls
    // are parked at the same moment; the tests assert on the result, so a missed count fails the
    // test instead of hanging it.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return held_ >= count; });
  }
  int calls_to(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Exact match on the path: "/v3/payments" does not count "/v3/payments/pay_1/pixQrCode" or a
    // refund call.
    return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.path == path; }));
  }
  // The server is given this as its base URL, so its calls arrive with paths beginning "/v3/",
  // which is what answer() routes on.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/v3"; }
  // Returns a copy taken under the lock, so a test can iterate over it while connection threads
  // keep appending.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Atomic because the test thread flips these while connection threads read them; fail affects
  // only payment creation and fail_refund only refund calls.
  std::atomic<bool> fail{false};
  std::atomic<bool> fail_refund{false};

 private:
  // One request per connection: the reply always says Connection: close and the socket is closed
  // after it; an empty read gets no answer.
  void take(int client) {
    std::string buffer;
    const std::string request = read_request(client, buffer);
    if (!request.empty()) answer(client, request);
    close(client);
  }

  void answer(int client, const std::string& request) {
    Seen seen;
    // The method runs up to the first space and the path lies between the first and second spaces,
    // so "POST /v3/payments HTTP/1.1" gives "POST" and "/v3/payments"; a query string would stay
    // in the path.
    seen.method = request.substr(0, request.find(' '));
    seen.path = request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
    // The header name is matched exactly in lower case; 14 is the length of "access_token: ", and
    // the value runs to that line's CRLF.
    const auto token_at = request.find("access_token: ");
    if (token_at != std::string::npos) {
      seen.access_token = request.substr(token_at + 14, request.find("\r\n", token_at) - token_at - 14);
    }
    // Everything after the first blank line, so this is complete only if read_request read the
    // whole body.
    seen.body = request.substr(request.find("\r\n\r\n") + 4);
    {
      std::unique_lock lock(mutex_);
      // The call is recorded before the hold check, so held calls already show in seen() and
      // calls_to().
      seen_.push_back(seen);
      // The wait releases mutex_ while parked, letting other connections and the test proceed;
      // stop_ also ends it, and held_ is raised and announced before waiting so holding() can see
      // it.
      if (!held_path_.empty() && seen.path.starts_with(held_path_)) {
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return held_path_.empty() || stop_; });
        --held_;
      }
    }
    int status = 200;
    json body;
    // Ids come from per-kind counters, so the first customer is cus_1 and the first payment pay_1;
    // the tests' expected ids depend on this numbering and on the order of calls.
    if (seen.path == "/v3/customers") {
      body = {{"id", "cus_" + std::to_string(++customers_)}};
    } else if (seen.path == "/v3/payments") {
      // A 500 here comes after the customer call has already succeeded, so the failure tests
      // exercise the second step of a charge.
      if (fail) status = 500, body = {{"errors", json::array()}};
      else body = {{"id", "pay_" + std::to_string(++payments_)}, {"status", "PENDING"}};
    } else if (seen.path.ends_with("/refund")) {
      if (fail_refund) {
        status = 400;
        body = {{"errors", {{{"code", "invalid_action"}, {"description", "Saldo insuficiente para o estorno."}}}}};
      } else {
        // Strips the 13 characters of "/v3/payments/" and the 7 of "/refund":
        // "/v3/payments/pay_2/refund" yields the id "pay_2".
        body = {{"id", seen.path.substr(13, seen.path.size() - 13 - 7)}, {"status", "REFUNDED"}};
      }
    } else if (seen.path.ends_with("/pixQrCode")) {
      // These fixed values are what the first test expects to find in the vote's pix fields.
      body = {{"encodedImage", "iVBORw0KGgo="}, {"payload", "00020126pix-do-asaas"}, {"expirationDate", "2030-01-01"}};
    } else {
      // Any other path gets 404 with the default JSON value, which dumps as null.
      status = 404;
    }
    const std::string text = body.dump();
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                             "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string all = head + text;
    // MSG_NOSIGNAL keeps a server that already gave up on the call from raising SIGPIPE in the
    // test process; the result of send is not checked.
    send(client, all.data(), all.size(), MSG_NOSIGNAL);
  }

  // Atomic because several connection threads increment them outside the lock.
  std::atomic<int> payments_{0}, customers_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string held_path_;
  // Guarded by mutex_: the number of calls parked right now, not a running total.
  int held_ = 0;
  std::vector<Seen> seen_;
  LoopbackListener listener_{[this](int client) { take(client); }, 16};  // last: its threads use the rest
};

// Member order matters: data_ and fake_ are declared before server_, so the data directory and the
// fake's URL exist when the server process is started with them, and client_ and admin_ need the
// running server.
class Asaas : public ::testing::Test {
 protected:
  // The 3000 ms charge deadline is what the hanging-gateway tests wait out to get their 504s.
  Asaas()
      : server_({{},
                 {{"ZUNIVO_ADMIN_EMAIL", kEmail},
                  {"ZUNIVO_ADMIN_PASSWORD", kPassword},
                  {"ZUNIVO_PIX_GATEWAY", "asaas"},
                  {"ZUNIVO_ASAAS_API_KEY", kApiKey},
                  {"ZUNIVO_ASAAS_BASE_URL", fake_.url()},
                  {"ZUNIVO_ASAAS_WEBHOOK_TOKEN", kWebhookToken},
                  {"ZUNIVO_DATA_DIR", data_.path().string()},
                  {"ZUNIVO_CHARGE_DEADLINE_MS", "3000"}}}),
        client_(server_.client()),
        admin_(admin_login(client_, kEmail, kPassword)) {
    // Each test starts with an open round, so votes and notices have a session to count into.
    EXPECT_EQ(client_.post("/admin/round", session_body(5), admin_).status, 200);
  }

  json charge(int reais) {
    const auto answer = client_.post(
        "/api/votes", {{"urna", "left"}, {"reais", reais}, {"voterName", "Maria Souza"}, {"voterCpf", "11144477735"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.data();
  }

  // A notice as the gateway sends it about one of our charges: its id, our reference and its value.
  static json about(const char* event, const json& charge, const std::string& ref, double reais) {
    return {{"id", "evt_" + ref},
            {"event", event},
            {"payment", {{"id", ref}, {"externalReference", charge["id"]}, {"value", reais}, {"status", "X"}}}};
  }

  // The first entry of the admin round list, which the tests read as the current round or the one
  // just closed.
  json history() {
    const auto list = client_.get("/admin/rounds", admin_).data();
    return list["rounds"][0];
  }

  // A linear search of the admin payment list; yields JSON null when the charge is not listed.
  json item(const json& charge) {
    const auto list = client_.get("/admin/payments", admin_).data();
    for (const auto& p : list["payments"]) {
      if (p["id"] == charge["id"]) return p;
    }
    return nullptr;
  }

  // A stream that has read up to a round event published after it opened: what it reads next was published
  // after that. Before it, the stream may also hear of the session opened just before it connected (events
  // reach streams from a thread of their own, and the stream's first event is read apart from them).
  std::unique_ptr<EventReader> settled_stream() {
    auto stream = std::make_unique<EventReader>(server_.port());
    // The first event is read on its own, and then everything up to a fresh mark, so any later
    // read sees only events published after this call.
    EXPECT_TRUE(stream->next());
    EXPECT_TRUE(events_until_mark(*stream));
    return stream;
  }

  // The events `stream` reads before a round event published now (by flipping the session's loop flag), so
  // everything published before this call has been read; nullopt when the mark never came.
  std::optional<std::vector<json>> events_until_mark(EventReader& stream) {
    // Flipping the loop flag publishes a round event that serves as a known marker; each call
    // flips it again, so successive calls alternate the flag.
    const auto mark = flip_loop(client_, admin_);
    if (!mark) return std::nullopt;
    return events_until(stream, loop_mark(*mark));
  }

  HttpResult notify(const json& body, const std::string& token = kWebhookToken) {
    std::map<std::string, std::string> headers;
    // An empty token leaves the header out altogether, so the "" forgery tests a missing header,
    // not an empty one.
    if (!token.empty()) headers["asaas-access-token"] = token;
    return client_.post("/api/webhooks/asaas", body, headers);
  }

  // The default CPF is the one charge() uses; the customer-sharing test passes others.
  json vote_body(const std::string& cpf = "11144477735") const {
    return {{"urna", "left"}, {"reais", 5}, {"voterName", "Maria Souza"}, {"voterCpf", cpf}};
  }

  TempDir data_;
  FakeAsaas fake_;
  ServerProcess server_;
  HttpClient client_;
  std::map<std::string, std::string> admin_;
};

TEST_F(Asaas, AChargeMakesACustomerAPixPaymentAndReadsItsQrCode) {
  const auto data = charge(12);
  EXPECT_EQ(data["pix"]["payload"], "00020126pix-do-asaas");
  EXPECT_EQ(data["pix"]["image"], "iVBORw0KGgo=");
  const auto seen = fake_.seen();
  // A charge takes exactly three gateway calls, in this order: create the customer, create the
  // payment, read its QR code.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/v3/customers");
  EXPECT_EQ(json::parse(seen[0].body), (json{{"name", "Maria Souza"}, {"cpfCnpj", "11144477735"}}));
  EXPECT_EQ(seen[1].path, "/v3/payments");
  const auto payment = json::parse(seen[1].body);
  EXPECT_EQ(payment["billingType"], "PIX");
  EXPECT_EQ(payment["value"], 12.0);
  // cus_1 is the id the fake gave the customer made a moment earlier, which shows the payment is
  // tied to it.
  EXPECT_EQ(payment["customer"], "cus_1");
  EXPECT_EQ(payment["externalReference"], data["id"]);
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].path, "/v3/payments/pay_1/pixQrCode");
  for (const auto& call : seen) EXPECT_EQ(call.access_token, kApiKey);
  // The sandbox's confirmation route does not exist here.
  EXPECT_EQ(
      client_.post("/admin/payments/" + data["id"].get<std::string>() + "/confirm", json::object(), admin_).status,
      404);
}

TEST_F(Asaas, AGatewayFailureGivesTheVoterAClearErrorAndKeepsNoPayment) {
  // Only the payment call fails; the customer call before it still succeeds, yet no payment is
  // listed afterwards.
  fake_.fail = true;
  const auto answer =
      client_.post("/api/votes", {{"urna", "left"}, {"reais", 5}, {"voterName", "Ana"}, {"voterCpf", "11144477735"}});
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.data()["error"], "O Pix não pôde ser gerado agora. Tente de novo em instantes.");
  EXPECT_TRUE(client_.get("/admin/payments", admin_).data()["payments"].empty());
}

TEST_F(Asaas, WebhooksCountAPaymentOnceAndRefuseForgeries) {
  const auto first = charge(10);
  const auto second = charge(7);
  const auto stream_held = settled_stream();
  auto& stream = *stream_held;

  const json paid_first = about("PAYMENT_CONFIRMED", first, "pay_1", 10);
  // A missing header, a wrong token and the right token with a character appended, which together
  // rule out prefix matching.
  for (const std::string& forged : std::vector<std::string>{"", "token-errado", std::string(kWebhookToken) + "x"}) {
    const auto refused = notify(paid_first, forged);
    EXPECT_EQ(refused.status, 403) << forged;
    EXPECT_EQ(refused.data()["error"], "Token do webhook recusado.");
  }
  // An empty list means nothing was published before the mark, so none of the refused notices
  // changed anything.
  EXPECT_EQ(events_until_mark(stream), std::vector<json>{});
  EXPECT_EQ(client_.get("/api/votes/" + first["id"].get<std::string>()).data()["status"], "pending");
  // Three refusals, one log line: the first at once, the rest counted for later.
  const auto log = server_.error_output();
  EXPECT_NE(log.find("1 notificação do Asaas recusada"), std::string::npos) << log;
  // find equal to rfind, together with the check above, means the word appears exactly once in the
  // log.
  EXPECT_EQ(log.find("recusada"), log.rfind("recusada")) << log;

  // A notice that does not prove which payment it is about changes nothing, and is acknowledged.
  struct Forgery {
    const char* what;
    json notice;
  };
  // Each entry differs from the genuine notice in one thing: the gateway id, the value (9.99 or
  // 0.01 against 10), a missing value, a missing reference, another charge's reference, or a
  // refund for another gateway id.
  for (const auto& f :
       {Forgery{"another gateway id", about("PAYMENT_CONFIRMED", first, "pay_2", 10)},
        Forgery{"a cent less", about("PAYMENT_CONFIRMED", first, "pay_1", 9.99)},
        Forgery{"a smaller value", about("PAYMENT_RECEIVED", first, "pay_1", 0.01)},
        Forgery{"no value",
                {{"event", "PAYMENT_CONFIRMED"}, {"payment", {{"id", "pay_1"}, {"externalReference", first["id"]}}}}},
        Forgery{"no reference", {{"event", "PAYMENT_CONFIRMED"}, {"payment", {{"id", "pay_1"}, {"value", 10}}}}},
        Forgery{"another reference", about("PAYMENT_CONFIRMED", second, "pay_1", 10)},
        Forgery{"a refund of another id", about("PAYMENT_REFUNDED", first, "pay_2", 10)}}) {
    EXPECT_EQ(notify(f.notice).status, 200) << f.what;
    EXPECT_EQ(item(first)["status"], "pending") << f.what;
  }
  EXPECT_EQ(events_until_mark(stream), std::vector<json>{});

  // Confirmed, replayed, then received: one vote each.
  EXPECT_EQ(notify(paid_first).status, 200);
  EXPECT_EQ(notify(paid_first).status, 200);
  EXPECT_EQ(notify(about("PAYMENT_RECEIVED", first, "pay_1", 10)).status, 200);
  EXPECT_EQ(notify(about("PAYMENT_RECEIVED", second, "pay_2", 7)).status, 200);
  EXPECT_EQ(notify(about("PAYMENT_OVERDUE", first, "pay_1", 10)).status, 200);
  EXPECT_EQ(notify({{"event", "PAYMENT_CONFIRMED"}, {"payment", {{"id", "pay_que_nao_existe"}}}}).status, 200);

  const auto votes = events_until_mark(stream).value_or(std::vector<json>{});
  ASSERT_EQ(votes.size(), 2u) << json(votes).dump();
  EXPECT_EQ(votes[0]["type"], "vote");
  EXPECT_EQ(votes[0]["paymentId"], first["id"]);
  EXPECT_EQ(votes[1]["paymentId"], second["id"]);
  // 10 + 7 reais from the two counted payments.
  EXPECT_EQ(client_.get("/api/round").data()["score"]["left"], 17);
  // The gateway key, a CPF, the webhook token and the voter's name must never appear in the
  // server's error output.
  EXPECT_EQ(server_.error_output().find(kApiKey), std::string::npos);
  EXPECT_EQ(server_.error_output().find("11144477735"), std::string::npos);
  EXPECT_EQ(server_.error_output().find(kWebhookToken), std::string::npos);
  EXPECT_EQ(server_.error_output().find("Maria"), std::string::npos);
}

TEST_F(Asaas, RefundsAndChargebacksTakeVotesOutWhileTheSessionRunsAndOnlyMoneyAfter) {
  // early is never confirmed before its refund; the other four are confirmed below.
  const auto full = charge(10), partial = charge(10), chargeback = charge(5), kept = charge(8), early = charge(6);
  const auto stream_held = settled_stream();
  auto& stream = *stream_held;
  for (const auto& [c, ref, reais] : std::vector<std::tuple<json, std::string, double>>{
           {full, "pay_1", 10}, {partial, "pay_2", 10}, {chargeback, "pay_3", 5}, {kept, "pay_4", 8}}) {
    ASSERT_EQ(notify(about("PAYMENT_CONFIRMED", c, ref, reais)).status, 200);
  }
  // 10 + 10 + 5 + 8 reais from the four confirmations.
  EXPECT_EQ(client_.get("/api/round").data()["score"]["left"], 33);
  // One vote event per confirmation, read so the check below sees only what the refunds publish.
  for (int i = 0; i < 4; ++i) {
    const auto vote = stream.next();
    ASSERT_TRUE(vote);
    ASSERT_EQ((*vote)["type"], "vote");
  }

  // While running: out of the score, a round event with the new score, never a vote event.
  ASSERT_EQ(notify(about("PAYMENT_REFUNDED", full, "pay_1", 10)).status, 200);
  // Only refunds with status DONE count: 3.50 is taken and the cancelled 9 is ignored, giving
  // refundedCents 350.
  auto partial_notice = about("PAYMENT_PARTIALLY_REFUNDED", partial, "pay_2", 10);
  partial_notice["payment"]["refunds"] = {{{"value", 3.5}, {"status", "DONE"}},
                                          {{"value", 9}, {"status", "CANCELLED"}}};
  ASSERT_EQ(notify(partial_notice).status, 200);
  ASSERT_EQ(notify(partial_notice).status, 200);  // repeated: nothing more
  ASSERT_EQ(notify(about("PAYMENT_CHARGEBACK_REQUESTED", chargeback, "pay_3", 5)).status, 200);
  ASSERT_EQ(notify(about("PAYMENT_CONFIRMED", full, "pay_1", 10)).status, 200);  // refunded stays refunded
  // Out of order: refunded before it was ever paid, then paid.
  ASSERT_EQ(notify(about("PAYMENT_REFUNDED", early, "pay_5", 6)).status, 200);
  ASSERT_EQ(notify(about("PAYMENT_RECEIVED", early, "pay_5", 6)).status, 200);
  std::vector<std::string> kinds;
  json last_round;
  for (const auto& event : events_until_mark(stream).value_or(std::vector<json>{})) {
    kinds.push_back(event["type"]);
    if (event["type"] == "round") last_round = event;
  }
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "vote"), 0);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "round"), 3);
  // full and chargeback drop out entirely and early never counted; partial keeps 6 of its 10 votes
  // and kept keeps 8, so 8 + 6 = 14.
  EXPECT_EQ(last_round["score"]["left"], 8 + 6);  // 10 − 3.50 keeps 6 votes
  // kept's 800 cents plus partial's 1000 − 350 = 650.
  EXPECT_EQ(history()["amountCents"], 800 + 650);
  EXPECT_EQ(item(full)["status"], "refunded");
  EXPECT_EQ(item(partial)["refundedCents"], 350);
  EXPECT_EQ(item(partial)["votes"], 6);
  EXPECT_EQ(item(chargeback)["status"], "refunded");
  EXPECT_EQ(item(early)["status"], "refunded");
  // A refund notice that arrived before any payment notice is still recorded as done.
  EXPECT_EQ(client_.get("/api/votes/" + early["id"].get<std::string>()).data()["refund"], "done");

  // After the end the announced score stays; only the money drops.
  ASSERT_EQ(client_.post("/admin/round/close", json::object(), admin_).status, 200);
  // The round is closed, so this refund lowers the money by 800 (1450 to 650) while the score
  // stays 14 and the payment's status stays confirmed.
  ASSERT_EQ(notify(about("PAYMENT_REFUNDED", kept, "pay_4", 8)).status, 200);
  const auto closed = history();
  EXPECT_EQ(closed["score"]["left"], 14);
  EXPECT_EQ(closed["amountCents"], 650);
  EXPECT_EQ(item(kept)["status"], "confirmed");
  EXPECT_EQ(item(kept)["refundedCents"], 800);
}

TEST_F(Asaas, ALateRefundRefusedByTheGatewayKeepsItsReasonAndTheAdminTriesAgain) {
  const auto paid = charge(9), late = charge(7);
  const auto stream_held = settled_stream();
  auto& stream = *stream_held;
  // paid counts while the round is open; closing it then publishes a round event, read below after
  // the vote.
  ASSERT_EQ(notify(about("PAYMENT_CONFIRMED", paid, "pay_1", 9)).status, 200);
  ASSERT_EQ(client_.post("/admin/round/close", json::object(), admin_).status, 200);
  for (const char* type : {"vote", "round"}) {
    const auto event = stream.next();
    ASSERT_TRUE(event);
    ASSERT_EQ((*event)["type"], type);
  }
  fake_.fail_refund = true;
  // A payment confirmed after the close is marked late and the server tries to refund it at once,
  // which the fake now refuses with 400.
  ASSERT_EQ(notify(about("PAYMENT_CONFIRMED", late, "pay_2", 7)).status, 200);
  for (int i = 0; i < 2; ++i) {  // late, then its refund failed
    const auto event = stream.next();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["paymentId"], late["id"]);
  }
  const auto failed = item(late);
  EXPECT_EQ(failed["status"], "late");
  EXPECT_EQ(failed["refund"]["status"], "failed");
  // The gateway's description is kept on the payment, and its error code shows up in the server's
  // error output.
  EXPECT_EQ(failed["refund"]["error"], "Saldo insuficiente para o estorno.");
  EXPECT_EQ(failed["refundedCents"], 0);
  EXPECT_EQ(history()["refundFailed"], 1);
  EXPECT_NE(server_.error_output().find("invalid_action"), std::string::npos);

  const std::string base = "/admin/payments/";
  // An unknown id gets 404; a payment with no pending refund gets 409.
  EXPECT_EQ(client_.post(base + "naoexiste/refund", json::object(), admin_).status, 404);
  const auto refused = client_.post(base + paid["id"].get<std::string>() + "/refund", json::object(), admin_);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.data()["error"], "Este pagamento não tem devolução pendente.");

  fake_.fail_refund = false;
  const auto retried = client_.post(base + late["id"].get<std::string>() + "/refund", json::object(), admin_);
  ASSERT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(retried.data()["id"], late["id"]);
  // The retry publishes two events, one as the refund becomes pending again and one as it is done.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(stream.next());  // pending again, then done
  const auto done = item(late);
  EXPECT_EQ(done["refund"]["status"], "done");
  EXPECT_EQ(done["refundedCents"], 700);
  EXPECT_EQ(history()["refundFailed"], 0);
  EXPECT_EQ(history()["refunded"], (json{{"count", 1}, {"amountCents", 700}}));
  int refund_calls = 0;
  // A bool adds 0 or 1; the two refund calls are the automatic one that failed and the admin's
  // retry.
  for (const auto& call : fake_.seen()) refund_calls += call.path == "/v3/payments/pay_2/refund";
  EXPECT_EQ(refund_calls, 2);
}

TEST(AsaasSettings, TheServerRefusesToStartWithoutTheWebhookToken) {
  TempDir data;
  // env -i clears the environment, so the server sees only the listed variables and no webhook
  // token; its stderr goes to a file in the temporary directory.
  const std::string command =
      "env -i ZUNIVO_PIX_GATEWAY=asaas ZUNIVO_ASAAS_API_KEY=chave ZUNIVO_LISTEN=127.0.0.1:0 "
      "ZUNIVO_ADMIN_PASSWORD=senha-de-teste-longa ZUNIVO_DATA_DIR=" +
      data.path().string() + " " ZUNIVO_TEST_BINARY_DIR "/zunivo-server 2>" + (data.path() / "err").string() +
      " >/dev/null";
  const int status = std::system(command.c_str());
  // system() returns a wait status: the server must have exited on its own, not been killed, with
  // a nonzero code, and must name the missing variable.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  std::ifstream err(data.path() / "err");
  const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ZUNIVO_ASAAS_WEBHOOK_TOKEN"), std::string::npos) << text;
}

TEST_F(Asaas, AHangingGatewayHoldsOnlyItsChargesWhichEndAtTheDeadline) {
  fake_.hold("/v3/customers");
  std::vector<PendingRequest> charges;
  for (int i = 0; i < 6; ++i) {
    // All six requests are started without waiting for answers, each with a different forwarded
    // address.
    charges.push_back(client_.start("POST", "/api/votes", vote_body().dump(),
                                    {{"x-forwarded-for", "198.51.100." + std::to_string(i)}}));
  }
  // All six are parked at the customer call at the same moment before anything else is tried.
  ASSERT_TRUE(fake_.holding(6));

  // Everything else answers while the gateway still holds all six charges.
  EXPECT_EQ(client_.get("/api/round").status, 200);
  const auto pending = client_.get("/admin/payments", admin_).data()["payments"];
  ASSERT_EQ(pending.size(), 6u);
  EXPECT_EQ(client_.get("/api/votes/" + pending[0]["id"].get<std::string>()).data()["status"], "pending");
  EXPECT_EQ(notify({{"event", "PAYMENT_CONFIRMED"}, {"payment", {{"id", "pay_desconhecido"}}}}).status, 200);
  EXPECT_NO_THROW(admin_login(client_, kEmail, kPassword));
  EventReader stream(server_.port());
  EXPECT_EQ(stream.status(), 200);
  // Checked again so the requests above are known to have been answered while all six charges were
  // still held.
  ASSERT_TRUE(fake_.holding(6));

  for (auto& c : charges) {
    const auto answer = c.finish();
    // Each charge gives up at the 3000 ms deadline while the fake still holds it.
    EXPECT_EQ(answer.status, 504);
    EXPECT_EQ(answer.data()["error"], "O Pix não pôde ser gerado agora. Tente de novo em instantes.");
  }
  // The customers come too late: no charge is made after the deadline and nothing is left pending.
  fake_.release();
  // wait_until polls until the server drops the pending charges once the late customers arrive,
  // and no payment is ever created.
  EXPECT_TRUE(wait_until([&] { return client_.get("/admin/payments", admin_).data()["payments"].empty(); }));
  EXPECT_EQ(fake_.calls_to("/v3/payments"), 0);
}

TEST_F(Asaas, AChargeTheGatewayMadeAfterTheDeadlineStaysPendingAndCountsWhenPaid) {
  fake_.hold("/v3/payments");
  auto late = client_.start("POST", "/api/votes", vote_body().dump());
  ASSERT_TRUE(fake_.holding(1));
  // Held at payment creation, so the voter gets 504 while the charge itself stays listed.
  EXPECT_EQ(late.finish().status, 504);
  const auto payments = client_.get("/admin/payments", admin_).data()["payments"];
  ASSERT_EQ(payments.size(), 1u);
  fake_.release();
  // Until the late answer has stored the gateway's reference the notice is refused with 503, as the gateway
  // would be told to send it again; then it counts.
  const json paid = {{"event", "PAYMENT_RECEIVED"},
                     {"payment", {{"id", "pay_1"}, {"externalReference", payments[0]["id"]}, {"value", 5}}}};
  // Retried until the late answer has stored pay_1; before that the notice gets 503.
  EXPECT_TRUE(wait_until([&] { return notify(paid).status == 200; }));
  EXPECT_EQ(client_.get("/api/votes/" + payments[0]["id"].get<std::string>()).data()["status"], "confirmed");
  EXPECT_EQ(client_.get("/api/round").data()["score"]["left"], 5);
}

TEST_F(Asaas, AnIdempotencyKeyMakesOneChargeHoweverOftenItIsSent) {
  const std::map<std::string, std::string> key{{"idempotency-key", "voto-1_A"}};
  const auto first = client_.post("/api/votes", vote_body(), key);
  ASSERT_EQ(first.status, 200) << first.body;
  const auto again = client_.post("/api/votes", vote_body(), key);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.data(), first.data());
  // 5 reais are stored as 500 cents, in the round that is open.
  EXPECT_EQ(first.data()["amountCents"], 500);
  EXPECT_EQ(first.data()["sessionId"], client_.get("/api/round").data()["round"]["id"]);

  // A repeat sent while the first is still at the gateway waits for it and gets the same charge.
  fake_.hold("/v3/payments");
  const std::map<std::string, std::string> other{{"idempotency-key", "voto-2"}};
  auto original = client_.start("POST", "/api/votes", vote_body().dump(), other);
  ASSERT_TRUE(fake_.holding(1));
  // Started while the original is parked at the payment call; both must end with the same charge.
  auto repeat = client_.start("POST", "/api/votes", vote_body().dump(), other);
  fake_.release();
  const auto a = original.finish(), b = repeat.finish();
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(b.data(), a.data());
  EXPECT_NE(a.data()["id"], first.data()["id"]);
  // One payment call for the first key and one for "voto-2"; the repeat makes none.
  EXPECT_EQ(fake_.calls_to("/v3/payments"), 2);

  // A failed charge frees its key.
  fake_.fail = true;
  const std::map<std::string, std::string> third{{"idempotency-key", "voto-3"}};
  EXPECT_EQ(client_.post("/api/votes", vote_body(), third).status, 502);
  fake_.fail = false;
  const auto retried = client_.post("/api/votes", vote_body(), third);
  EXPECT_EQ(retried.status, 200) << retried.body;
  // One payment each for the three keys; the failed attempt left nothing listed.
  EXPECT_EQ(client_.get("/admin/payments", admin_).data()["payments"].size(), 3u);

  int n = 0;
  // An empty key, 65 characters, a space, non-ASCII letters, a slash and a dot are refused;
  // "voto-1_A" above shows letters, digits, a hyphen and an underscore are accepted.
  for (const std::string& bad :
       std::vector<std::string>{"", std::string(65, 'a'), "com espaço", "ação", "a/b", "a.b"}) {
    const auto refused = client_.post(
        "/api/votes", vote_body(), {{"idempotency-key", bad}, {"x-forwarded-for", "203.0.113." + std::to_string(++n)}});
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.data()["error"], "Chave de repetição inválida.") << bad;
  }
}

TEST_F(Asaas, VotesWithOneCpfShareOneAsaasCustomerAndTheCpfIsNeverStored) {
  for (const std::string& cpf : std::vector<std::string>{"11144477735", "52998224725", "11144477735", "11144477735"}) {
    ASSERT_EQ(client_.post("/api/votes", vote_body(cpf)).status, 200);
  }
  // Four votes but two CPFs, so two customers; the repeated CPF reuses cus_1.
  EXPECT_EQ(fake_.calls_to("/v3/customers"), 2);
  std::vector<std::string> customers;
  for (const auto& call : fake_.seen()) {
    if (call.path == "/v3/payments") customers.push_back(json::parse(call.body)["customer"]);
  }
  EXPECT_EQ(customers, (std::vector<std::string>{"cus_1", "cus_2", "cus_1", "cus_1"}));
  // The server is stopped first so whatever it writes is on disk before the files are read.
  server_.stop();
  // directory_iterator is not recursive, so only files directly in the data directory are searched
  // for either CPF.
  for (const auto& entry : std::filesystem::directory_iterator(data_.path())) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    for (const char* cpf : {"11144477735", "52998224725"}) {
      EXPECT_EQ(bytes.find(cpf), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
