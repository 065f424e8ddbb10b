// The stage as a browser source under 1,000 gifts a minute, in the real program with Chromium as the
// broadcasting software's browser: lag from the stage's change to the mirror's next frame, and the program's
// CPU and memory with no mirror and with one. Prints figures; passes or fails nothing.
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

// Each new look of the boxes and boards (a typed digit, a confirmation, a new total) with its wall-clock time:
// on the stage when its frame painted it, in the mirror at the next frame after (`__atFrame`). The feeds name
// each vote's viewer, so no two votes' steps look alike.
const char* kRecordSteps =
    "window.__shown = [];"
    "const parts = ['#urna-left .digits', '#urna-right .digits', '#board-left .feed', '#board-right .feed',"
    "  '#total-points'].map((s) => document.querySelector(s));"
    "let last = '';"
    "new MutationObserver(() => {"
    "  const look = parts.map((p) => p ? p.textContent : '').join('|');"
    "  if (look === last) return;"
    "  last = look;"
    "  const note = () => window.__shown.push([look, performance.timeOrigin + performance.now()]);"
    "  if (window.__atFrame) requestAnimationFrame(note); else note();"
    "}).observe(document.getElementById('stage'), { childList: true, characterData: true, subtree: true });"
    "return true";

}  // namespace

int main() {
  App app({.env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"ZUNIVO_MIRROR_PORT", "0"}}});
  std::ofstream(app.configDir() / "config.json")
      << R"({"version":1,"round":{"durationMs":3600000,"autoStart":true,"autoRestart":false,"winnerExposureMs":3000},
            "audio":{"muted":true,"volume":1,"sounds":[]}})";
  app.eval("main", "window.__before = true; setTimeout(() => location.reload(), 20); return true");
  app.waitFor("main",
              "!window.__before && document.readyState === 'complete' && "
              "document.querySelector('#urna-left .keys') !== null",
              15s);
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
  chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", std::string("window.__atFrame = true;") + kRecordSteps}});
  const double cpu_watched = cpu_share(app);
  const double rss_watched = rss_mb(app.pid());
  const json stage = app.eval("main", "return window.__shown");
  const json mirror = chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", "return window.__shown"}});
  chromium.call({{"cmd", "close"}, {"name", "obs"}});
  app.eval("main",
           "while ((await __ZUNIVO_SHELL__.invoke('mirror_status')).mirrors > 0) {"
           "  await new Promise((done) => setTimeout(done, 50));"
           "}"
           "return true");
  const double cpu_after = cpu_share(app);  // alone again: the same load's noise

  std::map<std::string, double> seen;
  for (const auto& entry : stage) seen.emplace(entry[0].get<std::string>(), entry[1].get<double>());
  std::vector<double> lags;
  std::size_t missing = 0;
  for (const auto& entry : mirror) {
    const auto at = seen.find(entry[0].get<std::string>());
    if (at == seen.end()) {
      ++missing;
      continue;
    }
    lags.push_back(entry[1].get<double>() - at->second);
  }
  std::printf("stage mirror, 1,000 gifts/min, mirror at 1080x1920 in Chromium\n");
  std::printf("  steps shown: stage %zu, mirror %zu (not on the stage: %zu)\n", stage.size(), mirror.size(), missing);
  std::printf("  lag stage frame -> mirror frame: p50 %.1f ms, p99 %.1f ms, max %.1f ms (n=%zu)\n",
              percentile(lags, 0.5), percentile(lags, 0.99), percentile(lags, 1.0), lags.size());
  std::printf("  program CPU (one core = 1.00): no mirror %.3f, one mirror %.3f, no mirror again %.3f; ratio %.2f\n",
              cpu_alone, cpu_watched, cpu_after, 2 * cpu_watched / (cpu_alone + cpu_after));
  std::printf("  program RSS: no mirror %.1f MB, one mirror %.1f MB\n", rss_alone, rss_watched);
  return 0;
}
