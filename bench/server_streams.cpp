// Event streams under load: N open streams on the real server, votes confirmed at a steady rate; every stream
// must get every vote once and in order. Prints latency from confirmation to delivery (p50/p99), the server's
// memory, and charge creation per second (sandbox, QR image included).
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unordered_map>

#include "server_harness.h"

using namespace zunivo::testing;
using Clock = std::chrono::steady_clock;

namespace {

long rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void raise_open_files() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

struct Stream {
  int fd = -1;
  std::string buffer;
  bool headed = false;
  std::size_t next = 0;  // index of the vote expected next
  bool broken = false;
};

int open_stream(unsigned short port) {
  int fd;
  try {
    fd = connect_loopback(port);
  } catch (const std::exception&) {
    return -1;
  }
  const std::string request = "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

std::vector<std::string> create_charges(const HttpClient& client, std::size_t count, double& per_second) {
  std::vector<std::string> ids(count);
  std::atomic<std::size_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < count;) {
        const auto answer = client.post(
            "/api/votes",
            {{"urna", i % 2 ? "left" : "right"}, {"reais", 5}, {"voterName", "Bench"}, {"voterCpf", "52998224725"}},
            {{"x-forwarded-for", "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                                     std::to_string(i % 256)}});
        if (answer.status == 200) ids[i] = answer.data()["id"];
      }
    });
  }
  for (auto& t : threads) t.join();
  per_second = static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
  return ids;
}

void scenario(std::size_t streams_wanted, int rate, int seconds) {
  ServerProcess server({{"--max-streams", "100000"},
                        {{"ZUNIVO_ADMIN_EMAIL", "bench@zunivo.test"}, {"ZUNIVO_ADMIN_PASSWORD", "senha-bench"}}});
  const auto client = server.client();
  const auto admin = admin_login(client, "bench@zunivo.test", "senha-bench");
  client.post("/admin/round", session_body(60), admin);
  const std::size_t votes = static_cast<std::size_t>(rate) * seconds;
  double charges_per_second = 0;
  const auto ids = create_charges(client, votes, charges_per_second);
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < ids.size(); ++i) index[ids[i]] = i;
  const long base_rss = rss_kib(server.pid());

  const int epoll = epoll_create1(0);
  std::vector<Stream> streams;
  streams.reserve(streams_wanted);
  for (std::size_t i = 0; i < streams_wanted; ++i) {
    const int fd = open_stream(server.port());
    if (fd < 0) break;
    streams.emplace_back().fd = fd;
    epoll_event ev{EPOLLIN, {.u64 = streams.size() - 1}};
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
  }
  std::vector<Clock::time_point> sent(votes);
  std::vector<double> latencies;
  latencies.reserve(votes * streams.size());
  std::size_t delivered = 0, out_of_order = 0, opened = 0;
  std::atomic<bool> driving{false};
  std::atomic<long> peak_rss{0};

  auto pump = [&](int timeout_ms) {
    epoll_event events[512];
    const int n = epoll_wait(epoll, events, 512, timeout_ms);
    const auto now = Clock::now();
    char chunk[65536];
    for (int e = 0; e < n; ++e) {
      Stream& s = streams[events[e].data.u64];
      for (;;) {
        const auto got = recv(s.fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
          if (got == 0) s.broken = true;
          break;
        }
        s.buffer.append(chunk, static_cast<std::size_t>(got));
      }
      if (!s.headed) {
        const auto end = s.buffer.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        s.headed = true;
        s.buffer.erase(0, end + 4);
      }
      std::size_t at;
      while ((at = s.buffer.find("\n\n")) != std::string::npos) {
        const std::string_view block(s.buffer.data(), at);
        if (block.find("\"type\":\"round\"") != std::string_view::npos) ++opened;
        const auto id_at = block.find("\"paymentId\":\"");
        if (id_at != std::string_view::npos) {
          const auto id = std::string(block.substr(id_at + 13, 24));
          const auto it = index.find(id);
          if (it != index.end()) {
            if (it->second != s.next) ++out_of_order;
            s.next = it->second + 1;
            ++delivered;
            latencies.push_back(std::chrono::duration<double, std::milli>(now - sent[it->second]).count());
          }
        }
        s.buffer.erase(0, at + 2);
      }
    }
  };

  const auto open_deadline = Clock::now() + std::chrono::seconds(120);
  while (opened < streams.size() && Clock::now() < open_deadline) pump(100);
  const long streams_rss = rss_kib(server.pid());

  std::thread driver([&] {
    driving = true;
    const auto start = Clock::now();
    for (std::size_t k = 0; k < votes; ++k) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * k / rate));
      sent[k] = Clock::now();
      client.post("/admin/payments/" + ids[k] + "/confirm", json::object(), admin);
      if (k % rate == 0) peak_rss = std::max(peak_rss.load(), rss_kib(server.pid()));
    }
    driving = false;
  });
  while (!driving) std::this_thread::yield();
  const std::size_t expected = votes * streams.size();
  const auto deadline = Clock::now() + std::chrono::seconds(seconds + 60);
  while (delivered < expected && Clock::now() < deadline) pump(100);
  driver.join();
  peak_rss = std::max(peak_rss.load(), rss_kib(server.pid()));

  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) { return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(p * (latencies.size() - 1))]; };
  std::size_t broken = 0;
  for (const auto& s : streams) broken += s.broken;
  std::printf("%zu streams, %d votes/s for %d s: %zu of %zu deliveries (%s), %zu out of order, %zu streams closed\n",
              streams.size(), rate, seconds, delivered, expected, delivered == expected ? "every vote once" : "MISSING",
              out_of_order, broken);
  std::printf("  latency confirmation -> delivery: p50 %.1f ms (target <= 100), p99 %.1f ms (target <= 500), max %.1f ms\n",
              pct(0.5), pct(0.99), latencies.empty() ? 0.0 : latencies.back());
  std::printf("  server memory: %.1f MB at peak (target <= 300 MB); %.1f KiB per stream (target <= 30 KiB)\n",
              peak_rss / 1024.0, streams.empty() ? 0.0 : double(std::max(streams_rss, peak_rss.load()) - base_rss) / streams.size());
  std::printf("  charge creation (sandbox, QR image included, 4 clients): %.0f/s (target >= 500/s)\n", charges_per_second);
  std::fflush(stdout);
  for (auto& s : streams) close(s.fd);
  close(epoll);
}

}  // namespace

int main() {
  raise_open_files();
  if (sodium_init() < 0) return 1;
  scenario(10000, 20, 30);
  scenario(1000, 200, 30);
  return 0;
}
