#include "live_agent.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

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

using LineFn = std::function<void(std::string)>;

std::string reason(int err) { return std::strerror(err); }

// One per output stream: every line goes to on_line; stops at the end of the stream, a read failure or a
// line that is not UTF-8, and closes its end of the pipe.
void read_lines(int fd, std::shared_ptr<const LineFn> on_line) {
  std::string pending;
  char buf[8192];
  const auto deliver = [&]() {
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    if (!is_valid_utf8(pending)) return false;
    try {
      (*on_line)(std::move(pending));
    } catch (...) {
      // a failed broadcast is not the agent's fault; keep reading
    }
    pending = std::string();
    return true;
  };
  bool reading = true;
  while (reading) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // the last line counts even without its line end (the \r rule applies only before a \n)
      if (n == 0 && !pending.empty()) {
        if (is_valid_utf8(pending)) try {
            (*on_line)(std::move(pending));
          } catch (...) {
          }
      }
      break;
    }
    const char* pos = buf;
    const char* const stop = buf + n;
    while (pos < stop) {
      const auto* nl = static_cast<const char*>(std::memchr(pos, '\n', static_cast<size_t>(stop - pos)));
      if (!nl) {
        pending.append(pos, static_cast<size_t>(stop - pos));
        break;
      }
      pending.append(pos, static_cast<size_t>(nl - pos));
      pos = nl + 1;
      if (!deliver()) {
        reading = false;
        break;
      }
    }
  }
  close(fd);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;                     // empty: the program's current folder
  std::vector<std::string> env;        // empty with own_env false: the program's environment
  bool own_env = false;
};

std::string directory_of(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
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
  if (pid_ > 0) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return "";  // still running: it stays
    // Exited (already reaped by the query) or unknown: clear it. Only an unqueryable child is killed, since
    // a reaped pid may already belong to someone else.
    if (r < 0) {
      kill(pid_, SIGKILL);
      reap(pid_);
    }
    pid_ = -1;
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
    message.append(kAgentExecutable).append(" ao lado do executável nem ").append(paths_.dev_script);
    return message;
  }

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return kStartFailed + reason(errno);
  if (pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    close(in[0]), close(in[1]);
    return kStartFailed + reason(e);
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return kStartFailed + reason(e);
  }
  const auto close_all = [&] {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
  };

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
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
    close_all();
    return kStartFailed + reason(rc);
  }
  close(in[0]), close(out[1]), close(err[1]);

  // Readers own their read ends from here on.
  try {
    std::thread(read_lines, out[0], on_line_).detach();
  } catch (const std::system_error& e) {
    close(out[0]), close(err[0]), close(in[1]);
    kill(pid, SIGKILL);
    reap(pid);
    return std::string(kStartFailed) + e.what();
  }
  try {
    std::thread(read_lines, err[0], on_line_).detach();
  } catch (const std::system_error& e) {
    close(err[0]), close(in[1]);  // the stdout reader closes its own end when the agent dies
    kill(pid, SIGKILL);
    reap(pid);
    return std::string(kStartFailed) + e.what();
  }

  {
    std::lock_guard input(input_lock_);
    if (input_broken_) {
      close(in[1]);
      kill(pid, SIGKILL);
      reap(pid);
      return kInputUnavailable;
    }
    replace_input(in[1]);
  }
  pid_ = pid;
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
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(input_fd_, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kSendFailed + reason(errno);
    }
    written += static_cast<size_t>(n);
  }
  return "";
}

std::string LiveAgent::stop() {
  {
    std::lock_guard input(input_lock_);
    if (!input_broken_) replace_input(-1);
  }
  std::lock_guard process(process_lock_);
  if (process_broken_) return kStateUnavailable;
  const pid_t pid = pid_;
  pid_ = -1;
  if (pid <= 0) return "";
  if (kill(pid, SIGKILL) != 0 && errno != ESRCH) return kStopFailed + reason(errno);
  reap(pid);
  return "";
}

}  // namespace zunivo
