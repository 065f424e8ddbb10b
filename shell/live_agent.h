// The live agent host: starts the agent process, writes commands to its standard input and hands every line
// it prints (standard output and standard error alike) to a callback. It never parses the lines; the only
// lines of its own are two protocol errors: a line too long to keep, and the agent stopping by itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zunivo {

struct LiveAgentPaths {
  std::string exe_dir;     // folder of the program's own executable; empty when unknown
  std::string dev_script;  // the development script (bridge/agent.mjs of the source tree); empty: none
};

// The longest agent line kept; the largest real one (a gift catalogue) is far below it.
inline constexpr std::size_t kMaxAgentLineBytes = 1048576;
// How long a command may wait for room in the agent's input before the send fails.
inline constexpr std::chrono::milliseconds kAgentSendTimeout{1000};

class LiveAgent {
 public:
  // on_line runs on the host's threads, once per printed line, without its line end. After stop() returns
  // it is never called again for that agent; it may still run after this object is gone only for an agent
  // that ended by itself.
  LiveAgent(LiveAgentPaths paths, std::function<void(std::string line)> on_line);
  ~LiveAgent();  // stops a running agent
  LiveAgent(const LiveAgent&) = delete;
  LiveAgent& operator=(const LiveAgent&) = delete;

  // Each returns "" on success, else the one error text for the pages.
  std::string start();
  std::string send(const std::string& command);
  std::string stop();

  struct Run;

 private:
  std::string start_locked();
  void replace_input(int fd);  // under input_lock_

  LiveAgentPaths paths_;
  std::shared_ptr<const std::function<void(std::string)>> on_line_;
  // Two slots, one lock each. The input lock is only ever taken inside the process lock (by start), never the
  // other way round, so send never waits on a slow start's process work and the two cannot deadlock.
  std::mutex process_lock_;
  bool process_broken_ = false;
  std::shared_ptr<Run> run_;
  std::mutex input_lock_;
  bool input_broken_ = false;
  int input_fd_ = -1;
  std::weak_ptr<Run> input_run_;  // the agent that reads input_fd_
};

}  // namespace zunivo
