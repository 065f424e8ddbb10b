// The live agent host: starts the agent process, writes commands to its standard input and hands every line
// it prints (standard output and standard error alike) to a callback. It never parses the lines.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zunivo {

struct LiveAgentPaths {
  std::string exe_dir;     // folder of the program's own executable; empty when unknown
  std::string dev_script;  // the development script (bridge/agent.mjs of the source tree)
};

class LiveAgent {
 public:
  // on_line runs on the reader threads, once per printed line, without its line end. It may still run for
  // an old agent's last lines after a stop or a new start, and after this object is gone.
  LiveAgent(LiveAgentPaths paths, std::function<void(std::string line)> on_line);
  ~LiveAgent();  // stops a running agent
  LiveAgent(const LiveAgent&) = delete;
  LiveAgent& operator=(const LiveAgent&) = delete;

  // Each returns "" on success, else the one error text for the pages.
  std::string start();
  std::string send(const std::string& command);
  std::string stop();

 private:
  std::string start_locked();
  void replace_input(int fd);  // under input_lock_

  LiveAgentPaths paths_;
  std::shared_ptr<const std::function<void(std::string)>> on_line_;
  // Two slots, one lock each. The input lock is only ever taken inside the process lock (by start), never the
  // other way round, so send never waits on a slow start's process work and the two cannot deadlock.
  std::mutex process_lock_;
  bool process_broken_ = false;
  pid_t pid_ = -1;
  std::mutex input_lock_;
  bool input_broken_ = false;
  int input_fd_ = -1;
};

}  // namespace zunivo
