// A slow gateway stalls nothing: the real server with Asaas pointed at a stand-in that never answers, 50 charges
// waiting on it, and meanwhile /api/round and the Asaas webhook timed (p50/p99; target p99 ≤ 50 ms). Then
// charges per second against a stand-in that answers at once (target ≥ 500/s). Prints figures only.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "server_harness.h"

using namespace zunivo::testing;
using Clock = std::chrono::steady_clock;

namespace {

// kEmail and kPassword become the admin's credentials in the server's environment; kToken is set
// as ZUNIVO_ASAAS_WEBHOOK_TOKEN and also sent as asaas-access-token with each timed webhook.
constexpr const char* kEmail = "op@zunivo.test";
constexpr const char* kPassword = "senha-de-bench-longa";
constexpr const char* kToken = "token-do-webhook-de-bench";

// The gateway: `hang` reads each call and never answers (until it stops); otherwise it answers at once.
class StandIn {
 public:
  explicit StandIn(bool hang) : hang_(hang) {}
  // Sets stop_ under the mutex, then wakes every serve call parked in hang mode so each closes its
  // socket and returns; listener_, declared last, is destroyed first after this body, while the
  // mutex and condition it waits on still exist.
  ~StandIn() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/v3"; }
  // The count of calls parked in hang mode; it is read under the same mutex serve uses to
  // increment it, and it never goes down.
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  // Like the real gateway, it keeps a connection open for the next call unless the client closes it.
  void serve(int client) {
    std::string buffer;
    for (;;) {
      // buffer lives for the whole connection, so bytes read past one request are kept for the
      // next; an empty result ends the connection.
      const std::string request = read_request(client, buffer);
      if (request.empty()) {
        close(client);
        return;
      }
      if (hang_) {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.wait(lock, [&] { return stop_.load(); });
        close(client);
        return;
      }
      // Takes the text between the first space and " HTTP/": for "POST /v3/payments HTTP/1.1" that
      // is substr(5, 12), giving "/v3/payments".
      const std::string path = request.substr(request.find(' ') + 1, request.find(" HTTP/") - request.find(' ') - 1);
      std::string body;
      // Customers get a fixed id, payments a new pay_N from the atomic counter, and any other path
      // gets the QR code body.
      if (path == "/v3/customers") body = R"({"id":"cus_1"})";
      else if (path == "/v3/payments")
        body = R"({"id":"pay_)" + std::to_string(++payments_) + R"(","status":"PENDING"})";
      else body = R"({"encodedImage":"iVBORw0KGgo=","payload":"00020126pix-de-bench"})";
      const std::string all =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body;
      // MSG_NOSIGNAL makes a write to a closed client fail instead of raising SIGPIPE.
      send(client, all.data(), all.size(), MSG_NOSIGNAL);
    }
  }

  bool hang_;
  std::atomic<bool> stop_{false};
  std::atomic<int> payments_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  LoopbackListener listener_{[this](int client) { serve(client); }, 512};  // last: its threads use the rest
};

ServerOptions asaas(const StandIn& gateway) {
  return {{},
          {{"ZUNIVO_ADMIN_EMAIL", kEmail},
           {"ZUNIVO_ADMIN_PASSWORD", kPassword},
           {"ZUNIVO_PIX_GATEWAY", "asaas"},
           {"ZUNIVO_ASAAS_API_KEY", "chave-de-bench"},
           {"ZUNIVO_ASAAS_BASE_URL", gateway.url()},
           {"ZUNIVO_ASAAS_WEBHOOK_TOKEN", kToken},
           {"ZUNIVO_CHARGE_DEADLINE_MS", "60000"}}};
}

std::string vote_body() { return R"({"urna":"left","reais":5,"voterName":"Votante","voterCpf":"52998224725"})"; }

std::string address(int i) { return "198.18." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// ms is taken by value because it is sorted here; with n = 300, p99 is element 297 of the sorted
// list.
void print_percentiles(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s p50 %.2f ms  p99 %.2f ms  (n=%zu, target p99 <= 50 ms)\n", what, ms[ms.size() / 2],
              ms[ms.size() * 99 / 100], ms.size());
}

void while_gateway_hangs() {
  StandIn gateway(true);
  ServerProcess server(asaas(gateway));
  const auto client = server.client();
  const auto admin = admin_login(client, kEmail, kPassword);
  client.post("/admin/round", session_body(30), admin);
  std::vector<PendingRequest> waiting;
  for (int i = 0; i < 50; ++i) {
    // start sends the vote and returns without waiting, so all 50 charges can be pending at the
    // same time.
    waiting.push_back(client.start("POST", "/api/votes", vote_body(), {{"x-forwarded-for", address(i)}}));
  }
  // 32: the server's gateway pool; the other charges wait in its queue.
  const bool ready = wait_until(
      [&] { return client.get("/admin/payments", admin).data()["payments"].size() == 50 && gateway.held() >= 32; });
  std::printf("50 charges waiting on a gateway that never answers (%d calls held there)%s\n", gateway.held(),
              ready ? "" : " — not all reached the server");
  std::vector<double> round, webhook;
  // The payment id in this notice was never issued, so each call times only the webhook path, with
  // no charge behind it.
  const std::string notice = R"({"event":"PAYMENT_CONFIRMED","payment":{"id":"pay_desconhecido"}})";
  for (int i = 0; i < 300; ++i) {
    auto start = Clock::now();
    client.get("/api/round");
    round.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    client.request("POST", "/api/webhooks/asaas", notice, {{"asaas-access-token", kToken}});
    webhook.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  print_percentiles("GET /api/round", round);
  print_percentiles("POST /api/webhooks/asaas", webhook);
  // The server is ended while its gateway calls are still held; the StandIn is destroyed after it
  // and releases them.
  server.kill_hard();
}

void prompt_gateway() {
  StandIn gateway(false);
  ServerProcess server(asaas(gateway));
  const auto client = server.client();
  client.post("/admin/round", session_body(30), admin_login(client, kEmail, kPassword));
  // 8 threads of 250 make 2000 votes; address(t * kPerThread + i) runs from 0 to 1999, so each
  // vote comes from a distinct address.
  constexpr int kThreads = 8, kPerThread = 250;
  std::atomic<int> ok{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const auto answer =
            client.request("POST", "/api/votes", vote_body(), {{"x-forwarded-for", address(t * kPerThread + i)}});
        // Only answers with status 200 count, but seconds covers every request, failed ones
        // included.
        if (answer.status == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("charges against a prompt gateway: %.0f/s (%d of %d made, %d clients; target >= 500/s)\n", ok / seconds,
              ok.load(), kThreads * kPerThread, kThreads);
}

}  // namespace

int main() {
  while_gateway_hangs();
  prompt_gateway();
  return 0;
}
