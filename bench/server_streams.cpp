// Event streams under load, ours against a plain Node server doing the same fan-out (bench/peer/fanout.mjs),
// both driven by the same client in one run:
//  - 10,000 streams, one vote at a time (the next once every stream has the last);
//  - 1,000 streams at 200 votes/s;
//  - ours only: /api/round and the admin's login while hostile clients hold streams they never read and
//    connections whose headers never end.
// Every stream must get every vote once and in order. Latency runs from the confirmation's request to each
// stream's delivery; memory per stream is the RSS gained by opening them (and at peak) over their number.
// `bench_server_streams one|rate|hostile [divisor]` runs one of them (for a profiler), the streams divided by
// `divisor` for a quick look.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <unordered_map>

#include "server_harness.h"

using namespace zunivo::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kEmail = "bench@zunivo.test";
constexpr const char* kPassword = "senha-bench";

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

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The Node peer as a child process on a free port.
class PeerProcess {
 public:
  PeerProcess() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a benchmark that failed half-way
      dup2(out[1], STDOUT_FILENO);
      const std::string script = std::string(ZUNIVO_SOURCE_DIR) + "/bench/peer/fanout.mjs";
      execlp("node", "node", script.c_str(), "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("the Node peer did not start: " + line);
    port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
  }
  ~PeerProcess() {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  int pid() const { return pid_; }
  unsigned short port() const { return port_; }

 private:
  int pid_ = -1;
  unsigned short port_ = 0;
};

// What a scenario needs of a server: where it listens, its process, an admin with an open round.
struct Target {
  const char* name;
  unsigned short port;
  int pid;
  std::map<std::string, std::string> admin;
};

Target prepare(const char* name, unsigned short port, int pid) {
  const HttpClient client(port);
  Target target{name, port, pid, admin_login(client, kEmail, kPassword)};
  client.post("/admin/round", session_body(60), target.admin);
  return target;
}

ServerOptions our_options() {
  return {{"--max-streams", "100000"}, {{"ZUNIVO_ADMIN_EMAIL", kEmail}, {"ZUNIVO_ADMIN_PASSWORD", kPassword}}};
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

// A socket to 127.0.0.1:port from `source` (any of 127.0.0.0/8), with a small receive window when asked.
int connect_from(unsigned short port, uint32_t source, int receive_buffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receive_buffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(source);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens `count` streams (from many loopback addresses, under the per-client cap) and reads every one: each
// vote's id is looked up in `index` to check order and count deliveries.
class Readers {
 public:
  Readers(unsigned short port, std::size_t count, const std::vector<std::string>& ids) : epoll_(epoll_create1(0)) {
    for (std::size_t i = 0; i < ids.size(); ++i) index_[ids[i]] = i;
    delivered_per_vote_.assign(ids.size(), 0);
    sent_.resize(ids.size());
    streams_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = connect_from(port, (127u << 24) + (1u << 16) + static_cast<uint32_t>(i / 100 + 1));
      if (fd < 0) break;
      const std::string request = "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n";
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      streams_.emplace_back().fd = fd;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = streams_.size() - 1;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (opened_ < streams_.size() && Clock::now() < deadline) pump(100);
  }
  ~Readers() {
    for (auto& s : streams_) close(s.fd);
    close(epoll_);
  }

  std::size_t size() const { return streams_.size(); }
  std::size_t opened() const { return opened_; }
  void sent(std::size_t vote) { sent_[vote] = Clock::now(); }
  std::size_t delivered(std::size_t vote) const { return delivered_per_vote_[vote]; }
  std::size_t delivered() const { return delivered_; }

  void pump(int timeout_ms) {
    epoll_event events[512];
    const int n = epoll_wait(epoll_, events, 512, timeout_ms);
    const auto now = Clock::now();
    for (int e = 0; e < n; ++e) read(streams_[events[e].data.u64], now);
  }

  void report(const char* name, std::size_t votes) {
    std::size_t broken = 0;
    for (const auto& s : streams_) broken += s.broken;
    const std::size_t expected = votes * streams_.size();
    const double p50 = percentile(latencies_, 0.5), p99 = percentile(latencies_, 0.99);
    std::printf(
        "  %-5s %zu of %zu deliveries (%s), %zu out of order, %zu streams closed; latency p50 %.1f ms, "
        "p99 %.1f ms, max %.1f ms\n",
        name, delivered_, expected, delivered_ == expected ? "every vote once" : "MISSING", out_of_order_, broken, p50,
        p99, latencies_.empty() ? 0.0 : latencies_.back());
  }
  double p99() { return percentile(latencies_, 0.99); }

 private:
  struct Stream {
    int fd = -1;
    std::string buffer;
    bool headed = false;
    std::size_t next = 0;  // index of the vote expected next
    bool broken = false;
  };

  void read(Stream& s, Clock::time_point now) {
    char chunk[65536];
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
      if (end == std::string::npos) return;
      s.headed = true;
      s.buffer.erase(0, end + 4);
    }
    std::size_t at;
    while ((at = s.buffer.find("\n\n")) != std::string::npos) {
      const std::string_view block(s.buffer.data(), at);
      if (block.find("\"type\":\"round\"") != std::string_view::npos) ++opened_;
      const auto id_at = block.find("\"paymentId\":\"");
      if (id_at != std::string_view::npos) {
        const auto it = index_.find(std::string(block.substr(id_at + 13, 24)));
        if (it != index_.end()) {
          if (it->second != s.next) ++out_of_order_;
          s.next = it->second + 1;
          ++delivered_;
          ++delivered_per_vote_[it->second];
          latencies_.push_back(std::chrono::duration<double, std::milli>(now - sent_[it->second]).count());
        }
      }
      s.buffer.erase(0, at + 2);
    }
  }

  int epoll_;
  std::vector<Stream> streams_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::size_t> delivered_per_vote_;
  std::vector<Clock::time_point> sent_;
  std::vector<double> latencies_;
  std::size_t delivered_ = 0, out_of_order_ = 0, opened_ = 0;
};

// Confirms `votes` charges, one at a time (rate 0: each once every stream has the one before) or at `rate` a
// second, while this thread reads the streams. Returns the peak RSS seen.
long drive(const Target& target, Readers& readers, const std::vector<std::string>& ids, int rate) {
  const HttpClient client(target.port);
  std::atomic<std::size_t> confirmed{0};
  std::atomic<long> peak_rss{0};
  std::atomic<bool> done{false};
  std::vector<double> answers;  // the confirmations' round trips
  std::size_t refused = 0;
  double seconds = 0;
  std::thread driver([&] {
    const auto start = Clock::now();
    for (std::size_t k = 0; k < ids.size() && !done; ++k) {
      if (rate > 0) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * static_cast<long long>(k) / rate));
      } else {
        // The next vote waits until every stream has the one before (counted by the reading loop below).
        while (!done && confirmed.load() != k) std::this_thread::yield();
        if (done) break;
      }
      readers.sent(k);
      const auto asked = Clock::now();
      refused += client.post("/admin/payments/" + ids[k] + "/confirm", json::object(), target.admin).status != 200;
      answers.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      if (rate == 0 || k % static_cast<std::size_t>(rate) == 0) {
        peak_rss = std::max(peak_rss.load(), rss_kib(target.pid));
      }
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  });
  const std::size_t expected = ids.size() * readers.size();
  const auto deadline = Clock::now() + std::chrono::seconds(rate > 0 ? static_cast<long>(ids.size()) / rate + 30 : 120);
  std::size_t k = 0;
  while (readers.delivered() < expected && Clock::now() < deadline) {
    readers.pump(20);
    if (rate == 0) {
      while (k < ids.size() && readers.delivered(k) == readers.size()) ++k;
      confirmed = k;
    }
  }
  done = true;
  driver.join();
  std::printf("        confirmations: %zu sent in %.1f s, %zu refused, answered p50 %.1f ms, p99 %.1f ms\n",
              answers.size(), seconds, refused, percentile(answers, 0.5), percentile(answers, 0.99));
  return std::max(peak_rss.load(), rss_kib(target.pid));
}

struct Figures {
  double p99 = 0;
};

// One fan-out scenario against one target: charges first (ours makes real ones), then the streams, then votes.
Figures fan_out(const Target& target, std::size_t streams, std::size_t votes, int rate) {
  const HttpClient client(target.port);
  double charges_per_second = 0;
  const auto ids = create_charges(client, votes, charges_per_second);
  const long base_rss = rss_kib(target.pid);
  const auto opening = Clock::now();
  Readers readers(target.port, streams, ids);
  const double open_seconds = std::chrono::duration<double>(Clock::now() - opening).count();
  const long streams_rss = rss_kib(target.pid);
  const long peak_rss = drive(target, readers, ids, rate);
  readers.report(target.name, votes);
  const double opened = static_cast<double>(std::max<std::size_t>(readers.size(), 1));
  std::printf(
      "        memory: %.1f KiB per stream once open, %.1f KiB at peak; %.1f MB at peak; %zu of %zu opened "
      "in %.1f s\n",
      double(streams_rss - base_rss) / opened, double(peak_rss - base_rss) / opened, peak_rss / 1024.0,
      readers.opened(), streams, open_seconds);
  if (std::strcmp(target.name, "ours") == 0) {
    std::printf("        charge creation (sandbox, QR image included, 4 clients): %.0f/s\n", charges_per_second);
  }
  std::fflush(stdout);
  return {readers.p99()};
}

void compare(std::size_t streams, std::size_t votes, int rate) {
  if (rate == 0) {
    std::printf("%zu streams, %zu votes one at a time\n", streams, votes);
  } else {
    std::printf("%zu streams, %d votes/s for %zu s\n", streams, rate, votes / static_cast<std::size_t>(rate));
  }
  std::fflush(stdout);
  double ours = 0, peer = 0;
  {
    ServerProcess server(our_options());
    ours = fan_out(prepare("ours", server.port(), server.pid()), streams, votes, rate).p99;
  }
  {
    PeerProcess node;
    peer = fan_out(prepare("node", node.port(), node.pid()), streams, votes, rate).p99;
  }
  // At a steady rate a peer that falls behind answers fewer confirmations, so its latency is not comparable.
  if (rate == 0) {
    std::printf("  p99 ours / node: %.2f (target <= 0.80)\n", peer > 0 ? ours / peer : 0.0);
  } else {
    std::printf("  p99 ours: %.1f ms (target <= 50, every vote to every stream)\n", ours);
  }
  std::fflush(stdout);
}

// 500 streams that never read (tiny windows, from ten addresses) and 100 connections trickling one header byte
// a second, with votes going out; meanwhile /api/round is timed, and the admin logs in.
void hostile() {
  std::printf("hostile clients: 500 streams that never read, 100 connections trickling headers\n");
  std::fflush(stdout);
  ServerProcess server(our_options());
  const auto target = prepare("ours", server.port(), server.pid());
  const HttpClient client(server.port());
  double charges_per_second = 0;
  const auto ids = create_charges(client, 1000, charges_per_second);
  const auto time_round = [&](int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      if (client.get("/api/round").status == 200) {
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    }
    return times;
  };
  auto calm = time_round(200);

  std::vector<int> idle, slow;
  for (int i = 0; i < 500; ++i) {
    const int fd = connect_from(server.port(), (127u << 24) + (2u << 16) + static_cast<uint32_t>(i / 50 + 1), 4096);
    if (fd < 0) continue;
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  for (int i = 0; i < 100; ++i) {
    const int fd = connect_from(server.port(), (127u << 24) + (3u << 16) + 1);
    if (fd < 0) continue;
    const std::string start = "GET /api/round HTTP/1.1\r\nHost: x\r\n";
    send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::atomic<bool> running{true};
  std::thread trickle([&] {
    while (running) {
      for (const int fd : slow) send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  std::thread votes([&] {
    const auto start = Clock::now();
    for (std::size_t k = 0; k < ids.size() && running; ++k) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * k));
      client.post("/admin/payments/" + ids[k] + "/confirm", json::object(), target.admin);
    }
  });
  auto busy = time_round(500);
  const auto login_start = Clock::now();
  bool logged_in = false;
  try {
    logged_in = !admin_login(client, kEmail, kPassword).empty();
  } catch (const std::exception&) {
  }
  const double login_ms = std::chrono::duration<double, std::milli>(Clock::now() - login_start).count();
  running = false;
  votes.join();
  trickle.join();
  std::size_t reset = 0;
  for (const int fd : idle) {
    pollfd p{fd, 0, 0};
    reset += poll(&p, 1, 0) == 1;
  }
  std::printf("  /api/round alone: p50 %.1f ms, p99 %.1f ms (%zu answered)\n", percentile(calm, 0.5),
              percentile(calm, 0.99), calm.size());
  std::printf("  /api/round beside them: p50 %.1f ms, p99 %.1f ms (target <= 50; %zu of 500 answered)\n",
              percentile(busy, 0.5), percentile(busy, 0.99), busy.size());
  std::printf("  admin login (Argon2id): %s in %.0f ms\n", logged_in ? "succeeded" : "FAILED", login_ms);
  std::printf("  %zu of %zu idle streams open, %zu reset by the server; %zu slow connections; %.1f MB RSS\n",
              idle.size() - reset, idle.size(), reset, slow.size(), rss_kib(server.pid()) / 1024.0);
  std::fflush(stdout);
  for (const int fd : idle) close(fd);
  for (const int fd : slow) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  raise_open_files();
  if (sodium_init() < 0) return 1;
  const std::string only = argc > 1 ? argv[1] : "";
  const std::size_t scale = argc > 2 ? std::stoul(argv[2]) : 1;  // divides the streams, for a quick look
  if (only.empty() || only == "one") compare(10000 / scale, 30, 0);
  if (only.empty() || only == "rate") compare(1000 / scale, 2000, 200);
  if (only.empty() || only == "hostile") hostile();
  return 0;
}
