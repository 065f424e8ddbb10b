// A long live in the real application: the rehearsal agent sends about 8 gifts a second, one-minute rounds
// restart by themselves, both windows shown. Every process's PSS is sampled every 10 s; what matters is how
// much each grows after the first quarter (the warm-up). ZUNIVO_SOAK_MINUTES sets the length (10 by
// default); every sample is also written as it is taken to ZUNIVO_SOAK_CSV (default build/soak.csv:
// minute,pid,process,pss_mb,own_mb), so a run of hours can be plotted (tools/plot_soak.mjs), even if it is
// cut short.
// ZUNIVO_SOAK_MIRROR=1 keeps a browser source (Chromium, outside the figures) on the stage the whole time.
// ZUNIVO_SOAK_STAGE_SCRIPT and ZUNIVO_SOAK_PANEL_SCRIPT run a script in the stage or the panel before the
// gifts start: to switch a part off while looking for what grows. ZUNIVO_SOAK_DETAIL=1 adds rows for the
// anonymous memory and heap of each large process, and prints its largest mappings, the pages' element counts
// and what the web process holds after a collection in both pages, once after the warm-up and at the end.
// The stage's frames are watched the whole time: the longest gap between two frames in each 10 s goes to
// <csv>-frames.csv (minute,longest_gap_ms,gaps_over_50_ms,gaps_over_100_ms,frames), so a stall (the engine
// giving memory back, a collection) shows beside the memory it happened at.
// Prints figures; never passes or fails.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_tree.h"
#include "tests/chromium_driver.h"
#include "tests/e2e_harness.h"

namespace fs = std::filesystem;
using zunivo::e2e::App;
using Clock = std::chrono::steady_clock;

namespace {

using zunivo::bench::process_name;
using zunivo::bench::process_tree;

using zunivo::bench::Rollup;
using zunivo::bench::rollup;

double pss_mb(pid_t pid) { return rollup(pid).pss; }

std::string label(pid_t pid) { return process_name(pid) + " " + std::to_string(pid); }

// PSS by mapping name (anonymous memory, heap, each library…).
std::map<std::string, double> mappings_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, double> by_name;
  std::string name;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) {
      by_name[name] += std::atof(line.c_str() + 4) / 1024;
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode;
      fields >> range >> perms >> offset >> dev >> inode;
      name.clear();
      std::getline(fields >> std::ws, name);
      if (name.empty()) name = "[anon]";
    }
  }
  return by_name;
}

// A page has no call for a collection: it makes garbage until an object it just dropped is finalized, twice (the
// program runs every collection in full, so whatever was dropped before is gone by then).
constexpr const char* kCollect =
    "for (let n = 0; n < 2; n += 1) {"
    "  let done = false;"
    "  const registry = new FinalizationRegistry(() => { done = true; });"
    "  (() => registry.register({}, 0))();"
    "  while (!done) {"
    "    for (let k = 0; k < 200; k += 1) new Array(1000).fill(k);"
    "    await new Promise((resolve) => setTimeout(resolve, 0));"
    "  }"
    "} return true";

// What the pages still hold: the web process's anonymous memory after a collection in both, the lowest of a few
// samples a second apart (freed pages go back to the system in steps).
double anon_after_collection(App& app) {
  pid_t web = 0;
  for (const pid_t pid : process_tree(app.pid())) {
    if (process_name(pid) == "WebKitWebProces") web = pid;
  }
  for (const char* page : {"main", "panel"}) app.eval(page, kCollect, std::chrono::seconds(60));
  double lowest = 1e9;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    lowest = std::min(lowest, rollup(web).anon);
  }
  return lowest;
}

std::string dom_elements(App& app) {
  const char* count = "return document.getElementsByTagName('*').length";
  return "stage " + app.eval("main", count).dump() + ", panel " + app.eval("panel", count).dump();
}

// The mappings that hold most of a process's PSS.
std::string largest_mappings(pid_t pid, int count) {
  const auto by_name = mappings_mb(pid);
  std::vector<std::pair<double, std::string>> sorted;
  for (const auto& [n, mb] : by_name) sorted.emplace_back(mb, n);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string out;
  for (int i = 0; i < count && i < static_cast<int>(sorted.size()); ++i) {
    char row[256];
    std::snprintf(row, sizeof row, "        %6.1f %s\n", sorted[i].first, sorted[i].second.c_str());
    out += row;
  }
  return out;
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::printf("soak: skipped (no display; run under xvfb-run)\n");
    return 0;
  }
  const char* minutes_env = std::getenv("ZUNIVO_SOAK_MINUTES");
  const double minutes = minutes_env ? std::max(1.0, std::atof(minutes_env)) : 10.0;
  const auto sample_every = std::chrono::seconds(10);
  const char* csv_env = std::getenv("ZUNIVO_SOAK_CSV");
  const std::string csv_path = csv_env && *csv_env ? csv_env : ZUNIVO_BUILD_DIR "/soak.csv";
  std::ofstream csv(csv_path, std::ios::trunc);
  csv << "minute,pid,process,pss_mb,own_mb\n";
  try {
    // 125 ms per simulated message: about 8 gifts a second.
    App app(
        {.args = {"--account=@ensaio_longo"},
         .env = {{"ZUNIVO_AGENT_SIMULATE", "1"}, {"ZUNIVO_AGENT_SIMULATE_TICK_MS", "125"}, {"ZUNIVO_MIRROR_PORT", "0"}},
         .agent = zunivo::LiveAgentPaths{ZUNIVO_BUILD_DIR, ""}});
    app.eval("panel",
             "const m = await import('./js/configSchema.mjs'); const c = m.defaultConfig();"
             "c.round.durationMs = 60000; c.round.autoStart = true; c.round.autoRestart = true;"
             "c.round.winnerExposureMs = 5000;"
             "await __ZUNIVO_SHELL__.invoke('config_save', {contents: m.serializeConfig(c)}); return true");
    app.eval("main",
             "window.__gifts = 0; await __ZUNIVO_SHELL__.listen('live:event', (e) => {"
             " if (e.payload.includes('\"type\":\"gift\"')) window.__gifts += 1; }); return true");
    app.eval("panel",
             "document.getElementById('live-account').value = '@ensaio_longo';"
             "document.getElementById('live-connect').click(); return true");
    app.waitFor("main", "document.getElementById('live-pill').className === 'pill live on'", std::chrono::seconds(60));
    for (const auto& [variable, page] :
         {std::pair{"ZUNIVO_SOAK_STAGE_SCRIPT", "main"}, {"ZUNIVO_SOAK_PANEL_SCRIPT", "panel"}}) {
      if (const char* script = std::getenv(variable); script && *script) {
        std::printf("soak: %s script: %s\n", page, script);
        app.eval(page, std::string(script) + "; return true");
      }
    }
    // Gaps are counted from the page's own frames: what the audience would see stutter.
    app.eval("main",
             "const f = window.__soakFrames = {longest: 0, over50: 0, over100: 0, frames: 0};"
             "let last = performance.now();"
             "const frame = (t) => { const gap = t - last; last = t; f.frames += 1;"
             " f.longest = Math.max(f.longest, gap); if (gap > 50) f.over50 += 1; if (gap > 100) f.over100 += 1;"
             " requestAnimationFrame(frame); };"
             "requestAnimationFrame(frame); return true");
    const std::string frames_path = csv_path.substr(0, csv_path.rfind(".csv")) + "-frames.csv";
    std::ofstream frames_csv(frames_path, std::ios::trunc);
    frames_csv << "minute,longest_gap_ms,gaps_over_50_ms,gaps_over_100_ms,frames\n";
    double longest_gap = 0;
    long long over100_total = 0, frames_total = 0;
    app.eval("main", "document.getElementById('restart').click(); return true");
    std::unique_ptr<zunivo::e2e::Chromium> mirror;
    if (const char* on = std::getenv("ZUNIVO_SOAK_MIRROR"); on && std::string(on) == "1") {
      mirror = std::make_unique<zunivo::e2e::Chromium>();
      const std::string address = app.eval("main", "return (await __ZUNIVO_SHELL__.invoke('mirror_status')).address");
      mirror->call({{"cmd", "open"}, {"name", "obs"}, {"url", address}, {"width", 540}, {"height", 960}});
    }

    const bool detail = std::getenv("ZUNIVO_SOAK_DETAIL") != nullptr;
    if (detail) std::printf("soak: DOM elements at the start: %s\n", dom_elements(app).c_str());
    double held_after_warmup = -1;
    std::map<pid_t, std::vector<std::pair<double, double>>> series, own, anon;  // pid -> (minute, MB)
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double, std::ratio<60>>(minutes);
    while (true) {
      const double at = std::chrono::duration<double, std::ratio<60>>(Clock::now() - start).count();
      for (const pid_t pid : process_tree(app.pid())) {
        const Rollup sample = rollup(pid);
        const double mb = sample.pss, own_mb = sample.own;
        if (mb <= 1) continue;
        series[pid].emplace_back(at, mb), own[pid].emplace_back(at, own_mb), anon[pid].emplace_back(at, sample.anon);
        const std::string name = process_name(pid);
        char row[160];
        std::snprintf(row, sizeof row, "%.3f,%d,%s,%.1f,%.1f\n", at, static_cast<int>(pid), name.c_str(), mb, own_mb);
        csv << row;
        // With ZUNIVO_SOAK_DETAIL, a large process's anonymous memory and heap get rows of their own: what
        // grows there is the engines' or the libraries' allocations, not mapped files.
        if (detail && mb > 50) {
          const auto by_name = mappings_mb(pid);
          for (const char* part : {"[anon]", "[heap]"}) {
            const auto found = by_name.find(part);
            std::snprintf(row, sizeof row, "%.3f,%d,%s%s,%.1f,%.1f\n", at, static_cast<int>(pid), name.c_str(), part,
                          found == by_name.end() ? 0.0 : found->second, 0.0);
            csv << row;
          }
        }
        csv << std::flush;
      }
      const auto frames = app.eval("main",
                                   "const f = window.__soakFrames, r = [f.longest, f.over50, f.over100, f.frames];"
                                   "f.longest = 0; f.over50 = 0; f.over100 = 0; f.frames = 0; return r");
      char row[160];
      std::snprintf(row, sizeof row, "%.3f,%.1f,%d,%d,%d\n", at, frames[0].get<double>(), frames[1].get<int>(),
                    frames[2].get<int>(), frames[3].get<int>());
      frames_csv << row << std::flush;
      longest_gap = std::max(longest_gap, frames[0].get<double>());
      over100_total += frames[2].get<int>(), frames_total += frames[3].get<int>();
      // After the warm-up (and at the end): what a collection leaves, which tells memory still held apart from
      // garbage the collector had not come for yet.
      if (detail && held_after_warmup < 0 && at >= minutes / 4) held_after_warmup = anon_after_collection(app);
      if (Clock::now() >= end) break;
      std::this_thread::sleep_for(sample_every);
    }
    const auto gifts = app.eval("main", "return window.__gifts");
    const auto points = app.eval("main", "return document.getElementById('total-points').textContent");

    const auto mirrors = app.eval("main", "return (await __ZUNIVO_SHELL__.invoke('mirror_status')).mirrors");
    std::printf(
        "soak: %.0f min, %s gift lines, points of the round at the end %s, mirrors watching %s; PSS per process"
        " (MB):\n",
        minutes, gifts.dump().c_str(), points.dump().c_str(), mirrors.dump().c_str());
    // The web process's memory is a sawtooth (each collection takes it down): growth is read between the mean
    // of the second quarter (after the warm-up) and the mean of the last quarter, not between two samples.
    const auto mean_between = [](const std::vector<std::pair<double, double>>& samples, double from_minute,
                                 double to_minute) {
      double sum = 0;
      int count = 0;
      for (const auto& [t, mb] : samples) {
        if (t >= from_minute && t <= to_minute) sum += mb, ++count;
      }
      return count ? sum / count : 0.0;
    };
    const auto from = [&](const std::vector<std::pair<double, double>>& samples, double minute) {
      return mean_between(samples, minute, minute + minutes / 4);
    };
    const auto at_end = [&](const std::vector<std::pair<double, double>>& samples) {
      return mean_between(samples, minutes * 3 / 4, minutes + 1);
    };
    double worst = 0;
    for (const auto& [pid, samples] : series) {
      if (samples.size() < 6) continue;
      double peak = 0;
      for (const auto& [t, mb] : samples) peak = std::max(peak, mb);
      const double growth = at_end(samples) - from(samples, minutes / 4);
      worst = std::max(worst, growth);
      std::printf(
          "    %-24s start %5.0f  2nd quarter %5.0f  3rd %5.0f  last %5.0f  peak %5.0f  growth after 1/4 %+5.1f"
          "  (own memory %+5.1f, anonymous %+5.1f; last vs 3rd %+5.1f)\n",
          label(pid).c_str(), samples.front().second, from(samples, minutes / 4), from(samples, minutes / 2),
          at_end(samples), peak, growth, at_end(own[pid]) - from(own[pid], minutes / 4),
          at_end(anon[pid]) - from(anon[pid], minutes / 4), at_end(samples) - from(samples, minutes / 2));
    }
    std::printf(
        "soak: largest PSS growth after the first quarter %+.1f MB (target <= 10 MB for every process);"
        " PSS and own memory also move with other programs sharing the same libraries, anonymous memory does not;"
        " samples in %s\n",
        worst, csv_path.c_str());
    std::printf("soak: stage frames: %.1f a second, longest gap %.0f ms, %lld gaps over 100 ms; per 10 s in %s\n",
                frames_total / (minutes * 60), longest_gap, over100_total, frames_path.c_str());
    if (detail) {
      for (const pid_t pid : process_tree(app.pid())) {
        if (pss_mb(pid) > 50) std::printf("    %s:\n%s", label(pid).c_str(), largest_mappings(pid, 12).c_str());
      }
      std::printf("    DOM elements at the end: %s\n", dom_elements(app).c_str());
      std::printf(
          "    web process anonymous memory after a collection in both pages: %.1f MB after the first quarter,"
          " %.1f MB at the end\n",
          held_after_warmup, anon_after_collection(app));
    }
  } catch (const std::exception& e) {
    std::printf("soak benchmark could not run: %s\n", e.what());
  }
  return 0;
}
