// The stage as a browser source under 1,000 gifts a minute, in the real program with Chromium as the
// broadcasting software's browser: lag from the stage's change to the mirror's next frame, and the program's
// CPU and memory with no mirror and with one. Prints figures; passes or fails nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_tree.h"
#include "tests/chromium_driver.h"
#include "tests/e2e_harness.h"

using nlohmann::json;
using zunivo::e2e::App;
using zunivo::e2e::Chromium;

namespace {

constexpr auto kWindow = std::chrono::seconds(20);

// CPU seconds (user + system) of the program and every process under it.
double cpu_seconds(pid_t root) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const pid_t pid : zunivo::bench::process_tree(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    total += static_cast<double>(utime + stime) / tick;
  }
  return total;
}

double rss_mb(pid_t root) {
  double kb = 0;
  for (const pid_t pid : zunivo::bench::process_tree(root)) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) kb += std::stod(line.substr(6));
    }
  }
  return kb / 1024;
}

// CPU share of one core over the window, while the feeder sends gifts.
double cpu_share(App& app) {
  const double before = cpu_seconds(app.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const double used = cpu_seconds(app.pid()) - before;
  return used / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double percentile(std::vector<double> xs, double p) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  return xs[std::min(xs.size() - 1, static_cast<size_t>(xs.size() * p))];
}

// Each new look of the boxes and boards (a typed digit, a confirmation, a new total) with its wall-clock time
// when the page's painters made it and at the next frame after (`[look, made, frame]`). On the stage both are
// in its frame; in the mirror the first is the state's arrival (it paints on receipt), the second when the
// browser draws it. The feeds name each vote's viewer, so no two votes' steps look alike. The gaps between
// the page's frames, and how late an empty message reaches its own page, show how long the machine left the
// page unscheduled.
const char* kRecordSteps =
    "window.__shown = []; window.__gaps = [];"
    "const parts = ['#urna-left .digits', '#urna-right .digits', '#board-left .feed', '#board-right .feed',"
    "  '#total-points'].map((s) => document.querySelector(s));"
    "const now = () => performance.timeOrigin + performance.now();"
    "let last = '';"
    "new MutationObserver(() => {"
    "  const look = parts.map((p) => p ? p.textContent : '').join('|');"
    "  if (look === last) return;"
    "  last = look;"
    "  const entry = [look, now()];"
    "  window.__shown.push(entry);"
    "  requestAnimationFrame(() => entry.push(now()));"
    "}).observe(document.getElementById('stage'), { childList: true, characterData: true, subtree: true });"
    "let before = 0;"
    "const gap = (t) => { if (before) window.__gaps.push(t - before); before = t; requestAnimationFrame(gap); };"
    "requestAnimationFrame(gap);"
    "window.__empty = [];"
    "const channel = new MessageChannel();"
    "let posted = 0;"
    "channel.port1.onmessage = () => window.__empty.push(performance.now() - posted);"
    "setInterval(() => { posted = performance.now(); channel.port2.postMessage(0); }, 50);"
    "return true";

struct Spread {
  double p50, p99, max;
  std::size_t n;
};

Spread spread(const std::vector<double>& xs) {
  return {percentile(xs, 0.5), percentile(xs, 0.99), percentile(xs, 1.0), xs.size()};
}

void print(const char* what, const Spread& s) {
  std::printf("  %-44s p50 %6.1f ms, p99 %6.1f ms, max %6.1f ms (n=%zu)\n", what, s.p50, s.p99, s.max, s.n);
}

// What one mirror is sent: the events of the stream for a while, their count and sizes.
void sample_stream(int port, std::chrono::seconds window) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
  const std::string ask = "GET /palco/eventos HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return;
  std::string stream;
  const auto end = std::chrono::steady_clock::now() + window;
  char buffer[65536];
  for (auto left = window; left.count() > 0;
       left = std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now())) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) != 1) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    stream.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  std::vector<double> sizes;
  for (std::size_t at = 0; (at = stream.find("\ndata: ", at)) != std::string::npos;) {
    const std::size_t stop = stream.find("\n\n", at + 1);
    if (stop == std::string::npos) break;
    sizes.push_back(static_cast<double>(stop - at - 7));
    at = stop;
  }
  const Spread s = spread(sizes);
  std::printf("  states sent: %.1f a second, %.0f bytes median, %.0f max\n",
              static_cast<double>(sizes.size()) / static_cast<double>(window.count()), s.p50, s.max);
}

}  // namespace

int main() {
  App app({.env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"ZUNIVO_MIRROR_PORT", "0"}}});
  std::ofstream(app.configDir() / "config.json")
      << R"({"version":1,"round":{"durationMs":3600000,"autoStart":true,"autoRestart":false,"winnerExposureMs":3000},
            "audio":{"muted":true,"volume":1,"sounds":[]}})";
  app.reloadStage();
  // 1,000 gifts a minute, alternating the boxes, as the streamer's keys would send them
  app.eval("main",
           "let n = 0; setInterval(() => window.dispatchEvent("
           "  new KeyboardEvent('keydown', { key: (n++ % 2) ? '2' : '1' })), 60); return true");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // warm-up

  const double rss_alone = rss_mb(app.pid());
  const double cpu_alone = cpu_share(app);

  Chromium chromium;
  const std::string address = app.eval("main", "return (await __ZUNIVO_SHELL__.invoke('mirror_status')).address");
  chromium.call({{"cmd", "open"}, {"name", "obs"}, {"url", address}, {"width", 1080}, {"height", 1920}});
  chromium.waitFor("obs", "document.querySelector('#board-left .num') !== null");
  app.eval("main", kRecordSteps);
  chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", kRecordSteps}});
  const double cpu_watched = cpu_share(app);
  const double rss_watched = rss_mb(app.pid());
  const json stage = app.eval("main", "return window.__shown");
  const json mirror = chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", "return window.__shown"}});
  const json stageGaps = app.eval("main", "return window.__gaps");
  const json mirrorGaps = chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", "return window.__gaps"}});
  const json stageEmpty = app.eval("main", "return window.__empty");
  const json mirrorEmpty = chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", "return window.__empty"}});
  chromium.call({{"cmd", "close"}, {"name", "obs"}});
  app.eval("main",
           "while ((await __ZUNIVO_SHELL__.invoke('mirror_status')).mirrors > 0) {"
           "  await new Promise((done) => setTimeout(done, 50));"
           "}"
           "return true");
  const double cpu_after = cpu_share(app);  // alone again: the same load's noise
  sample_stream(app.eval("main", "return (await __ZUNIVO_SHELL__.invoke('mirror_status')).port").get<int>(),
                std::chrono::seconds(5));

  std::map<std::string, double> seen;
  for (const auto& entry : stage) seen.emplace(entry[0].get<std::string>(), entry[1].get<double>());
  std::vector<double> lags, hops, waits;
  std::size_t missing = 0;
  for (const auto& entry : mirror) {
    const auto at = seen.find(entry[0].get<std::string>());
    if (at == seen.end() || entry.size() < 3) {
      ++missing;
      continue;
    }
    hops.push_back(entry[1].get<double>() - at->second);
    waits.push_back(entry[2].get<double>() - entry[1].get<double>());
    lags.push_back(entry[2].get<double>() - at->second);
  }
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  load = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
  std::printf("stage mirror, 1,000 gifts/min, mirror at 1080x1920 in Chromium (load average %s)\n", load.c_str());
  std::printf("  steps shown: stage %zu, mirror %zu (not on the stage: %zu)\n", stage.size(), mirror.size(), missing);
  print("lag stage frame -> mirror frame:", spread(lags));
  print("  of it, stage frame -> mirror has the state:", spread(hops));
  print("  of it, mirror has it -> its next frame:", spread(waits));
  print("gaps between the stage's frames:", spread(stageGaps.get<std::vector<double>>()));
  print("gaps between the mirror's frames:", spread(mirrorGaps.get<std::vector<double>>()));
  print("an empty message to the stage's own page:", spread(stageEmpty.get<std::vector<double>>()));
  print("an empty message to the mirror's own page:", spread(mirrorEmpty.get<std::vector<double>>()));
  std::printf("  program CPU (one core = 1.00): no mirror %.3f, one mirror %.3f, no mirror again %.3f; ratio %.2f\n",
              cpu_alone, cpu_watched, cpu_after, 2 * cpu_watched / (cpu_alone + cpu_after));
  std::printf("  program RSS: no mirror %.1f MB, one mirror %.1f MB\n", rss_alone, rss_watched);
  return 0;
}
