// Start-up and memory of the desktop shell under a display (Xvfb in `make bench`):
//  - time from process start to the stage page's load, median of 5 fresh starts;
//  - resident memory of the shell plus all its web processes once both windows have loaded.
// Prints figures only.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "process_tree.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The spawned child's environment is copied from this list, minus every variable that starts with
// XDG_.
extern char** environ;

namespace {

// Writes one label and a newline to fd 3, which the spawn actions connect to the write end of the
// parent's pipe. The parent splits on newlines, so a label must not contain one. The write's
// result is discarded.
void report(const std::string& line) {
  (void)!write(3, (line + "\n").data(), line.size() + 1);
}

// The label is the window name passed as user data. A commit reports "<name>-committed" and a
// finished load reports the bare name, which the parent takes as that page's load.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer label) {
  const std::string name = static_cast<const char*>(label);
  if (event == WEBKIT_LOAD_COMMITTED) report(name + "-committed");
  if (event == WEBKIT_LOAD_FINISHED) report(name);
}

// Child: the real application, reporting on fd 3 when the windows exist and when each page commits and loads.
int run_child() {
  // "windows" is reported before the handlers are connected, so it comes ahead of any load label
  // they send. The labels are string literals, so the pointers handed to the signal stay valid as
  // long as the process runs.
  zunivo::Application app(zunivo::AppOptions{{"zunivo"}, std::nullopt, [](zunivo::Application& self) {
                                               report("windows");
                                               for (const char* label : {"main", "panel"}) {
                                                 g_signal_connect(self.view(label), "load-changed",
                                                                  G_CALLBACK(on_load_changed),
                                                                  const_cast<char*>(label));
                                               }
                                             }});
  return app.run();
}

using zunivo::bench::process_tree;

// kB of a field (VmRSS in status, Pss in smaps_rollup).
long field_kb(const fs::path& file, const std::string& key) {
  // Returns the number after the first line that starts with key. For example, "VmRSS:   123456
  // kB" gives 123456, because atol skips the spaces and stops at " kB". A missing file or key
  // gives 0.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

// Times are seconds since just before the spawn; memory is MB summed over every pid from
// process_tree.
struct Run {
  double stage_load_s = 0, windows_s = 0, committed_s = 0;
  double rss_mb = 0, pss_mb = 0;
  int processes = 0;
  std::string breakdown;  // per process: name, RSS, PSS
};

Run measure(const std::string& self) {
  // A fresh directory holds the XDG config, data and cache, so each start finds nothing left from
  // an earlier run.
  char pattern[] = "/tmp/zunivo-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env_text = {"XDG_CONFIG_HOME=" + (root / "config").string(),
                                       "XDG_DATA_HOME=" + (root / "data").string(),
                                       "XDG_CACHE_HOME=" + (root / "cache").string()};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("XDG_")) continue;
    env.push_back(*e);
  }
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's fd 3 becomes the pipe's write end, which is where report writes.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group id of 0 makes the child the leader of a new group whose id is its pid.
  // kill(-pid) then reaches every process still in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::string child_flag = "--bench-child";
  char* argv[] = {const_cast<char*>(self.c_str()), child_flag.data(), nullptr};

  // The clock starts before the spawn, so each time includes exec and the application's own
  // start-up.
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), &actions, &attr, argv, env.data()) != 0)
    throw std::runtime_error("spawn");
  // The parent's copy of the write end is closed so that read returns 0 once every writer has
  // gone, which raises an error instead of blocking.
  close(fds[1]);
  Run run;
  bool main_loaded = false, panel_loaded = false;
  std::string inbox;
  char buffer[256];
  while (!(main_loaded && panel_loaded)) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("the application ended before loading");
    inbox.append(buffer, static_cast<size_t>(n));
    // inbox keeps a partial line across reads. Each complete line is handled, then erased up to
    // and including its newline.
    for (size_t end; (end = inbox.find('\n')) != std::string::npos; inbox.erase(0, end + 1)) {
      const std::string label = inbox.substr(0, end);
      const double at = std::chrono::duration<double>(Clock::now() - start).count();
      if (label == "windows") run.windows_s = at;
      if (label == "main-committed") run.committed_s = at;
      // Only the first "main" label sets the load time.
      if (label == "main" && !main_loaded) {
        main_loaded = true;
        run.stage_load_s = std::chrono::duration<double>(Clock::now() - start).count();
      }
      if (label == "panel") panel_loaded = true;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // let both pages settle (stage running its loop)
  for (pid_t p : process_tree(pid)) {
    const fs::path proc = "/proc/" + std::to_string(p);
    const double rss = field_kb(proc / "status", "VmRSS:") / 1024.0;
    const double pss = field_kb(proc / "smaps_rollup", "Pss:") / 1024.0;
    std::string name;
    std::getline(std::ifstream(proc / "comm"), name);
    char row[160];
    std::snprintf(row, sizeof row, "    %-20s RSS %5.0f MB  PSS %5.0f MB\n", name.c_str(), rss, pss);
    run.breakdown += row;
    run.rss_mb += rss;
    run.pss_mb += pss;
    ++run.processes;
  }
  // The whole group is killed, then the child is reaped before its directory is removed.
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  fs::remove_all(root);
  return run;
}

// For an even count this takes the upper middle value: {1,2,3,4} gives 3. It needs at least one
// value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // measure re-executes this same binary with this flag to get the child.
  if (argc > 1 && std::string(argv[1]) == "--bench-child") return run_child();
  if (!std::getenv("DISPLAY")) {
    std::cout << "shell start-up: skipped (no display; run under xvfb-run)\n";
    return 0;
  }
  // The binary's own path, used as both the spawn path and argv[0].
  const std::string self = fs::read_symlink("/proc/self/exe");
  std::vector<double> loads, rss, pss;
  int processes = 0;
  std::string breakdown;
  for (int i = 0; i < 5; ++i) {
    try {
      const Run run = measure(self);
      loads.push_back(run.stage_load_s);
      rss.push_back(run.rss_mb);
      pss.push_back(run.pss_mb);
      // The process count and breakdown come from the last run that succeeded.
      processes = run.processes;
      breakdown = run.breakdown;
      std::printf(
          "  run %d: windows %.3f s, stage committed %.3f s, stage load %.3f s; memory RSS %.0f MB / PSS "
          "%.0f MB "
          "(%d processes)\n",
          i + 1, run.windows_s, run.committed_s, run.stage_load_s, run.rss_mb, run.pss_mb, run.processes);
    } catch (const std::exception& e) {
      std::printf("  run %d failed: %s\n", i + 1, e.what());
    }
  }
  // If every run failed, there is nothing to take a median of, so no summary is printed.
  if (loads.empty()) return 0;
  std::printf("shell start-up to stage load: median %.3f s of %zu (min %.3f, max %.3f; target <= 1.5 s)\n",
              median(loads), loads.size(), *std::min_element(loads.begin(), loads.end()),
              *std::max_element(loads.begin(), loads.end()));
  std::printf(
      "shell memory, both windows loaded: median RSS sum %.0f MB, PSS sum %.0f MB over %d processes "
      "(target <= 300 MB)\n",
      median(rss), median(pss), processes);
  std::printf("  processes of the last run:\n%s", breakdown.c_str());
  return 0;
}
