// The live agent host: starts the agent process, writes commands to its standard input and hands every line
// it prints (standard output and standard error alike) to a callback. It never parses the lines.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zunivo {

struct LiveAgentPaths {
  std::string exe_dir;     // folder of the program's own executable; empty when unknown
  std::string dev_script;  // the development script (bridge/agent.mjs of the source tree)
};

struct AgentProcess;  // a running child: pid and the write end of its standard input

class LiveAgent {
 public:
  // on_line runs on the reader threads, once per printed line, without its line end.
  LiveAgent(LiveAgentPaths paths, std::function<void(std::string line)> on_line);
  ~LiveAgent();
  LiveAgent(const LiveAgent&) = delete;
  LiveAgent& operator=(const LiveAgent&) = delete;

  // Each returns "" on success, else the one error text for the pages.
  std::string start();
  std::string send(const std::string& command);
  std::string stop();

 private:
  LiveAgentPaths paths_;
  std::shared_ptr<std::function<void(std::string)>> on_line_;
  std::mutex process_lock_;  // guards process_
  std::mutex input_lock_;    // guards input_fd_; only ever taken inside process_lock_ by start()
  bool process_broken_ = false;
  bool input_broken_ = false;
  int pid_ = -1;
  int input_fd_ = -1;
};

}  // namespace zunivo
