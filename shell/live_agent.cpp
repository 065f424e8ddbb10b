#include "live_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "agent_lines.h"
#include "node_search.h"
#include "text_forms.h"

extern char** environ;

namespace zunivo {
namespace {

constexpr const char* kAgentExecutable = "zunivo-live-agent";
constexpr const char* kStateUnavailable = "estado do agente da live indisponível";
constexpr const char* kInputUnavailable = "canal do agente da live indisponível";
constexpr const char* kNoNode =
    "Node 22 não encontrado no PATH, nvm ou Homebrew. Instale o Node 22 e tente de novo.";
constexpr const char* kStartFailed = "falha ao iniciar o agente da live: ";
constexpr const char* kEmptyCommand = "comando vazio; esperado uma linha JSON do protocolo";
constexpr const char* kLineBreak = "comando com quebra de linha; esperado uma linha só. Recebido ";
constexpr const char* kNotRunning = "agente da live não está rodando; esperado live_agent_start antes do comando";
constexpr const char* kSendFailed = "falha ao enviar o comando: ";
constexpr const char* kStopFailed = "falha ao encerrar o agente da live: ";
constexpr const char* kConnectAgain = "Clique em Conectar para iniciar o agente de novo";
// Once the agent has exited, what is left in a pipe is read, but a descendant that keeps writing is not
// followed for ever.
constexpr int kMaxDrainReads = 256;
constexpr std::chrono::milliseconds kExitGrace{1000};

using LineFn = std::function<void(std::string)>;

std::string reason(int err) { return std::strerror(err); }

// A protocol error line of the host's own, shaped like the agent's error events.
std::string protocol_error(const char* code, const std::string& message, const char* action) {
  return nlohmann::ordered_json{{"type", "error"}, {"code", code}, {"message", message}, {"action", action}}
      .dump();
}

std::string too_long_line() {
  const std::string limit = std::to_string(kMaxAgentLineBytes);
  return protocol_error("linha-longa",
                        "linha do agente descartada: recebido mais de " + limit +
                            " bytes sem fim de linha; esperado no máximo " + limit + " bytes por linha",
                        "Se o problema continuar, desconecte e conecte de novo");
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;               // empty: the program's current folder
  std::vector<std::string> env;  // empty with own_env false: the program's environment
  bool own_env = false;
};

std::string directory_of(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

}  // namespace

// One started agent: its process, the waiter that reaps it the moment it ends, and the readers of its two
// output streams. Shared by the host and those three threads; the last one out frees it.
struct LiveAgent::Run {
  pid_t pid = -1;
  std::shared_ptr<const LineFn> on_line;
  int wake[2] = {-1, -1};  // readable once the process has ended: the readers drain the pipes and stop

  std::mutex lock;  // a leaf: nothing else is taken while it is held
  std::condition_variable changed;
  bool exited = false;       // reaped; the pid is not ours any more, so it is only signalled before this
  bool status_known = false;
  int status = 0;
  bool stopping = false;     // stop() ended it: nothing is announced
  bool output_lost = false;  // its events stream ended while it still ran, so the host ended it
  bool events_done = false;  // the standard output reader delivered its last line
  bool announced = false;
  int readers = 2;

  ~Run() {
    for (int& fd : wake) close_fd(fd);
  }

  void deliver(std::string line) const {
    try {
      (*on_line)(std::move(line));
    } catch (...) {
      // a failed broadcast is not the agent's fault; keep reading
    }
  }

  // Under lock.
  void end_by_host() {
    if (!exited) kill(pid, SIGKILL);
  }

  // Said once, after the agent's last event line, when it ended without a stop: the pages would otherwise
  // keep showing a live connection while the gifts go nowhere.
  void announce_if_ended() {
    std::string how;
    {
      std::lock_guard guard(lock);
      if (!exited || !events_done || stopping || announced) return;
      announced = true;
      if (output_lost) how = "parou de enviar eventos e foi encerrado";
      else if (status_known && WIFEXITED(status)) how = "parou (saiu com o código " + std::to_string(WEXITSTATUS(status)) + ")";
      else if (status_known && WIFSIGNALED(status)) how = "parou (encerrado pelo sinal " + std::to_string(WTERMSIG(status)) + ")";
      else how = "parou";
    }
    deliver(protocol_error("agente-parado", "o agente da live " + how + "; os presentes da live não chegam mais",
                           kConnectAgain));
  }
};

namespace {

using Run = LiveAgent::Run;

void wait_for_exit(std::shared_ptr<Run> run) {
  // Wait without reaping, then reap under the lock: while the lock is held an unreaped pid cannot be reused,
  // so a kill from stop() never reaches a stranger.
  siginfo_t info{};
  while (waitid(P_PID, run->pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard guard(run->lock);
    int status = 0;
    pid_t got;
    while ((got = waitpid(run->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    run->exited = true;
    run->status_known = got == run->pid;
    run->status = status;
  }
  run->changed.notify_all();
  (void)!write(run->wake[1], "x", 1);
  run->announce_if_ended();
}

// One per output stream: every line goes to on_line. Stops at the end of the stream, a read failure, a line
// that is not UTF-8, or once the agent has ended and the pipe is drained.
void read_lines(int fd, std::shared_ptr<Run> run, bool events) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  AgentLineSplitter lines([&run](std::string line) { run->deliver(std::move(line)); },
                          [&run] { run->deliver(too_long_line()); }, kMaxAgentLineBytes);

  char buf[8192];
  pollfd fds[2] = {{fd, POLLIN, 0}, {run->wake[0], POLLIN, 0}};
  bool draining = false, at_end = false, stop = false;
  while (!stop) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    draining = draining || fds[1].revents != 0;
    for (int reads = 0; !stop; ++reads) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        stop = !lines.feed(buf, static_cast<size_t>(n)) || (draining && reads >= kMaxDrainReads);
      } else if (n == 0) {
        stop = at_end = true;
      } else if (errno == EAGAIN) {
        stop = at_end = draining;
        break;
      } else if (errno != EINTR) {
        stop = true;
      }
    }
  }
  if (at_end) lines.finish();
  close(fd);

  {
    std::unique_lock guard(run->lock);
    if (events) {
      run->events_done = true;
      // An exiting agent closes its output a moment before it can be reaped.
      if (at_end) run->changed.wait_for(guard, kExitGrace, [&] { return run->exited || run->stopping; });
      // Its events can no longer be heard, so the agent is of no use and would only hold the live.
      if (!run->exited && !run->stopping) {
        run->output_lost = true;
        run->end_by_host();
      }
    }
    --run->readers;
  }
  run->changed.notify_all();
  if (events) run->announce_if_ended();
}

}  // namespace

LiveAgent::LiveAgent(LiveAgentPaths paths, std::function<void(std::string line)> on_line)
    : paths_(std::move(paths)), on_line_(std::make_shared<const LineFn>(std::move(on_line))) {
  // A write to an agent that has gone must come back as an error, never end the program.
  signal(SIGPIPE, SIG_IGN);
}

LiveAgent::~LiveAgent() { stop(); }

void LiveAgent::replace_input(int fd) {
  close_fd(input_fd_);
  input_fd_ = fd;
  input_run_.reset();
}

std::string LiveAgent::start() {
  std::lock_guard process(process_lock_);
  if (process_broken_) return kStateUnavailable;
  try {
    return start_locked();
  } catch (const std::exception&) {
    process_broken_ = true;
    return kStateUnavailable;
  }
}

std::string LiveAgent::start_locked() {
  if (run_) {
    {
      std::lock_guard guard(run_->lock);
      if (!run_->exited) return "";  // still running: it stays
    }
    run_.reset();  // already reaped by its waiter
    std::lock_guard input(input_lock_);
    if (!input_broken_) replace_input(-1);
  }

  Launch launch;
  const std::string beside = paths_.exe_dir.empty() ? "" : paths_.exe_dir + "/" + kAgentExecutable;
  if (!beside.empty() && file_exists(beside)) {
    launch.program = beside;
    launch.args = {beside};
  } else if (!paths_.dev_script.empty() && file_exists(paths_.dev_script)) {
    const char* path_env = std::getenv("PATH");
    auto node = find_node(path_env, std::getenv("HOME"));
    if (!node) return kNoNode;
    if (node->front() != '/') {
      // a relative candidate (an empty PATH segment) must survive the change of folder below
      std::error_code ec;
      const auto absolute = std::filesystem::absolute(*node, ec);
      if (!ec) *node = absolute.string();
    }
    const std::filesystem::path script(paths_.dev_script);
    launch.program = *node;
    launch.args = {*node, paths_.dev_script};
    launch.cwd = script.parent_path().parent_path().string();
    launch.own_env = true;
    for (char** e = environ; e && *e; ++e)
      if (std::strncmp(*e, "PATH=", 5) != 0) launch.env.emplace_back(*e);
    launch.env.push_back("PATH=" + directory_of(*node) + ":" + (path_env ? path_env : ""));
  } else {
    // Appended piece by piece: a chain of operator+ on literals trips a false -Warray-bounds in GCC 12.
    std::string message = "agente da live não encontrado: nem ";
    message.append(kAgentExecutable).append(" ao lado do executável");
    if (!paths_.dev_script.empty()) message.append(" nem ").append(paths_.dev_script);
    else if (!paths_.exe_dir.empty()) message.append(" (").append(paths_.exe_dir).append(")");
    return message;
  }

  // in, out, err, and the waiter's wake-up for the readers
  int fds[4][2];
  for (int i = 0; i < 4; ++i) {
    if (pipe2(fds[i], O_CLOEXEC) != 0) {
      const int e = errno;
      for (int k = 0; k < i; ++k) close(fds[k][0]), close(fds[k][1]);
      return kStartFailed + reason(e);
    }
  }
  auto& in = fds[0];
  auto& out = fds[1];
  auto& err = fds[2];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Only the three streams: whatever else this process holds open (windows, sockets, files of other
  // libraries, not all marked close-on-exec) is none of the agent's business.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  // The agent gets default signal handling back: this program ignores SIGPIPE, the agent should not inherit it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (auto& a : launch.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : launch.env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, launch.program.c_str(), &actions, &attr, argv.data(),
                             launch.own_env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    for (auto& pair : fds) close(pair[0]), close(pair[1]);
    return kStartFailed + reason(rc);
  }
  close(in[0]), close(out[1]), close(err[1]);
  // A command never waits for room without bound (see send).
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);

  auto run = std::make_shared<Run>();
  run->pid = pid;
  run->on_line = on_line_;
  run->wake[0] = fds[3][0];
  run->wake[1] = fds[3][1];

  // The waiter first: once it runs, the process is always reaped, whatever fails below.
  try {
    std::thread(wait_for_exit, run).detach();
  } catch (const std::system_error& e) {
    close(out[0]), close(err[0]), close(in[1]);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::string(kStartFailed) + e.what();
  }
  const auto abandon = [&](int readers_started) {
    std::unique_lock guard(run->lock);
    run->stopping = true;
    run->readers = readers_started;
    run->end_by_host();
    run->changed.wait(guard, [&] { return run->exited && run->readers == 0; });
  };
  try {
    std::thread(read_lines, out[0], run, true).detach();
  } catch (const std::system_error& e) {
    close(out[0]), close(err[0]), close(in[1]);
    abandon(0);
    return std::string(kStartFailed) + e.what();
  }
  try {
    std::thread(read_lines, err[0], run, false).detach();
  } catch (const std::system_error& e) {
    close(err[0]), close(in[1]);
    abandon(1);
    return std::string(kStartFailed) + e.what();
  }

  {
    std::lock_guard input(input_lock_);
    if (input_broken_) {
      close(in[1]);
      abandon(2);
      return kInputUnavailable;
    }
    replace_input(in[1]);
    input_run_ = run;
  }
  run_ = std::move(run);
  return "";
}

std::string LiveAgent::send(const std::string& command) {
  const std::string line(trim_white_space(command));
  if (line.empty()) return kEmptyCommand;
  if (line.find_first_of("\r\n") != std::string::npos) return kLineBreak + quoted_form(line);
  std::lock_guard input(input_lock_);
  if (input_broken_) return kInputUnavailable;
  if (input_fd_ < 0) return kNotRunning;
  const std::string data = line + "\n";
  const auto deadline = std::chrono::steady_clock::now() + kAgentSendTimeout;
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(input_fd_, data.data() + written, data.size() - written);
    if (n >= 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return kSendFailed + reason(errno);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::string error = kSendFailed;
      error.append("o agente da live não leu o comando em ")
          .append(std::to_string(kAgentSendTimeout.count() / 1000))
          .append(" s");
      // Half a command would run into the next one: an agent that stopped reading mid-line is ended.
      if (written > 0) {
        if (auto run = input_run_.lock()) {
          std::lock_guard guard(run->lock);
          run->end_by_host();
        }
        replace_input(-1);
        error += "; o agente foi encerrado";
      }
      return error;
    }
    pollfd p{input_fd_, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  return "";
}

std::string LiveAgent::stop() {
  {
    std::lock_guard input(input_lock_);
    // Marked before its input closes: an agent that ends on the end of its input is stopped, not dead.
    if (const auto run = input_run_.lock()) {
      std::lock_guard guard(run->lock);
      run->stopping = true;
    }
    if (!input_broken_) replace_input(-1);
  }
  std::lock_guard process(process_lock_);
  if (process_broken_) return kStateUnavailable;
  const std::shared_ptr<Run> run = std::move(run_);
  if (!run) return "";
  std::unique_lock guard(run->lock);
  run->stopping = true;
  if (!run->exited && kill(run->pid, SIGKILL) != 0 && errno != ESRCH) return kStopFailed + reason(errno);
  // Ended, reaped, and every line it printed delivered: nothing of this agent reaches the pages afterwards.
  run->changed.wait(guard, [&] { return run->exited && run->readers == 0; });
  return "";
}

}  // namespace zunivo
