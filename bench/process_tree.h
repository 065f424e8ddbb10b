// The processes a benchmark measures: a root and every descendant (the web view's helpers, the agent).
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zunivo::bench {

inline std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> pids{root};
  for (size_t i = 0; i < pids.size(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      if (parent == pids[i]) pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

// The kernel's name of a process (cut at 15 characters: the web process is "WebKitWebProces").
inline std::string process_name(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

// PSS, own memory (private pages) and anonymous memory of a process, in MB. Another program mapping the same
// libraries moves the first two (its pages become shared); only the anonymous memory is this process's alone.
struct Rollup {
  double pss = 0, own = 0, anon = 0;
};

inline Rollup rollup(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Rollup mb;
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const double value = std::atof(line.c_str() + colon + 1) / 1024;
    if (line.rfind("Pss:", 0) == 0) mb.pss += value;
    if (line.rfind("Private_", 0) == 0) mb.own += value;
    if (line.rfind("Anonymous:", 0) == 0) mb.anon += value;
  }
  return mb;
}

}  // namespace zunivo::bench
