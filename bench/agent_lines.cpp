// Agent line path through the real application: a scripted agent prints 50,000 lines; how many lines per
// second reach both pages as live:event, checking that every line arrives once and in order.
// Prints figures; never passes or fails.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"

namespace fs = std::filesystem;
using zunivo::e2e::App;
using namespace std::chrono_literals;

int main() {
  const char* lines_env = std::getenv("ZUNIVO_BENCH_LINES");  // a smaller count for a quick look
  const int kLines = lines_env ? std::max(1, std::atoi(lines_env)) : 50000;
  constexpr int kRuns = 3;
  constexpr double kCapSeconds = 150;
  char pattern[] = "/tmp/zunivo-bench-agent-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  {
    const fs::path agent = dir / "zunivo-live-agent";
    // awk prints far faster than the pages take lines, so the figure is the application's.
    std::ofstream(agent) << "#!/bin/sh\nread go\n"
                         << "seq 1 " << kLines
                         << " | awk '{ printf \"{\\\"type\\\":\\\"log\\\",\\\"message\\\":\\\"linha %d do agente\\\"}\\n\", $1 }'\n"
                         << "cat > /dev/null\n";
    chmod(agent.c_str(), 0755);
  }

  std::vector<double> rates;
  bool all_ok = true;
  bool incomplete = false;
  try {
    App app({.agent = zunivo::LiveAgentPaths{dir.string(), (dir / "nenhum.mjs").string()}});
    const std::string collect =
        "window.__bench = { count: 0, ok: true };"
        "if (!window.__benchListening) {"
        "  window.__benchListening = true;"
        "  await window.__ZUNIVO_SHELL__.listen('live:event', (e) => {"
        "    const b = window.__bench; b.count += 1;"
        "    if (e.payload !== `{\"type\":\"log\",\"message\":\"linha ${b.count} do agente\"}`) { if (b.ok) b.first = [b.count, e.payload]; b.ok = false; }"
        "  });"
        "}"
        "return true;";
    for (int run = 0; run < kRuns; ++run) {
      for (const char* window : {"main", "panel"}) app.eval(window, collect);
      app.eval("panel", "await __ZUNIVO_SHELL__.invoke('live_agent_stop'); "
                        "return await __ZUNIVO_SHELL__.invoke('live_agent_start')");
      const auto start = std::chrono::steady_clock::now();
      const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
      app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_send', {command: 'go'})");
      // Poll both pages; each window's time is when its last line arrived. Give up after the cap and report
      // the rate so far, so a slow page never turns the benchmark into a long wait.
      double reached[2] = {0, 0};
      int counts[2] = {0, 0};
      bool ok = true;
      while (true) {
        int i = 0;
        for (const char* window : {"main", "panel"}) {
          // A page flooded with lines may not answer at once; that only delays its figure.
          if (reached[i] == 0) {
            try {
              const auto b = app.eval(window, "return window.__bench", 5s);
              counts[i] = b["count"].get<int>();
              ok = ok && b["ok"].get<bool>();
              if (b.contains("first")) std::printf("first mismatch: %s\n", b["first"].dump().c_str());
              if (counts[i] >= kLines) reached[i] = elapsed();
            } catch (const std::exception&) {
            }
          }
          ++i;
        }
        if ((reached[0] > 0 && reached[1] > 0) || elapsed() > kCapSeconds) break;
        std::this_thread::sleep_for(100ms);
      }
      const bool complete = reached[0] > 0 && reached[1] > 0;
      const double seconds = complete ? std::max(reached[0], reached[1]) : elapsed();
      const auto window_text = [&](int i) {
        char buf[160];
        if (reached[i] > 0)
          std::snprintf(buf, sizeof buf, "all %d in %.2f s = %.0f lines/s", kLines, reached[i], kLines / reached[i]);
        else
          std::snprintf(buf, sizeof buf, "%d lines seen by %.0f s (busy: no later answer)", counts[i], seconds);
        return std::string(buf);
      };
      if (complete) {
        const double rate = kLines / seconds;
        rates.push_back(rate);
        all_ok = all_ok && ok && counts[0] == kLines && counts[1] == kLines;
        std::printf("run %d: %d lines to both pages in %.2f s = %.0f lines/s (stage %s; panel %s; %s)\n", run + 1,
                    kLines, seconds, rate, window_text(0).c_str(), window_text(1).c_str(),
                    ok ? "all in order, none lost" : "LINES LOST OR OUT OF ORDER");
      } else {
        incomplete = true;
        std::printf("run %d: stopped after %.0f s; stage: %s; panel: %s; %s so far\n", run + 1, seconds,
                    window_text(0).c_str(), window_text(1).c_str(), ok ? "in order" : "OUT OF ORDER");
        break;  // a run this slow says enough; skip the others
      }
      if (seconds > 60) break;
    }
  } catch (const std::exception& e) {
    std::printf("agent line benchmark could not run: %s\n", e.what());
  }
  fs::remove_all(dir);
  if (rates.empty()) {
    if (incomplete)
      std::printf("agent lines: no complete run within %.0f s; target >= 5000 lines/s to both pages\n", kCapSeconds);
    return 0;
  }
  std::sort(rates.begin(), rates.end());
  std::printf("agent lines: median %.0f lines/s reaching both pages over %zu runs of %d lines (target >= 5000); %s\n",
              rates[rates.size() / 2], rates.size(), kLines, all_ok ? "every line once, in order" : "LOSS OR DISORDER SEEN");
  return 0;
}
