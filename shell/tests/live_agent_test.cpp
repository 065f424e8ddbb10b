// The live agent host against small scripted agents (shell scripts in temporary folders).
#include "live_agent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node_search.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Lines as the host delivers them, from whichever reader thread.
class Lines {
 public:
  std::function<void(std::string)> sink() {
    return [this](std::string line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
      changed_.notify_all();
    };
  }
  // Waits until pred(lines) holds or the time is up; returns a copy either way.
  std::vector<std::string> wait(const std::function<bool(const std::vector<std::string>&)>& pred,
                                std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return pred(lines_); });
    return lines_;
  }
  std::vector<std::string> wait_count(size_t n, std::chrono::milliseconds limit = 10s) {
    return wait([n](const auto& l) { return l.size() >= n; }, limit);
  }
  std::vector<std::string> wait_for(const std::string& line, std::chrono::milliseconds limit = 10s) {
    return wait([&](const auto& l) { return std::find(l.begin(), l.end(), line) != l.end(); }, limit);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

long count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
  void unset() { unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class LiveAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zunivo-agent-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "app");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a script file; executable unless told otherwise.
  fs::path script(const fs::path& path, const std::string& body, bool executable = true) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  // The agent executable beside the program.
  void agent(const std::string& body, bool executable = true) {
    script(dir_ / "app" / "zunivo-live-agent", body, executable);
  }
  zunivo::LiveAgentPaths paths() const {
    return {(dir_ / "app").string(), (dir_ / "src" / "bridge" / "agent.mjs").string()};
  }

  fs::path dir_;
  Lines lines_;
};

constexpr const char* kEcho = "echo started\nwhile IFS= read -r l; do echo \"got:$l\"; done";

TEST_F(LiveAgentTest, StartTwiceKeepsOneAgentAndSendWritesTrimmedLine) {
  agent(kEcho);
  zunivo::LiveAgent host(paths(), lines_.sink());
  EXPECT_EQ(host.send("{\"type\":\"ping\"}"),
            "agente da live não está rodando; esperado live_agent_start antes do comando");
  ASSERT_EQ(host.start(), "");
  lines_.wait_for("started");
  ASSERT_EQ(host.start(), "");
  EXPECT_EQ(host.send("  \t{\"type\":\"ping\"}  \n"), "");
  const auto got = lines_.wait_for("got:{\"type\":\"ping\"}");
  EXPECT_EQ(count(got, "got:{\"type\":\"ping\"}"), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count(lines_.snapshot(), "started"), 1) << "a second start must not start a second agent";
}

TEST_F(LiveAgentTest, RefusesBlankAndMultiLineCommands) {
  agent(kEcho);
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  const std::string lead = "comando com quebra de linha; esperado uma linha só. Recebido ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "comando vazio; esperado uma linha JSON do protocolo"},
      {" \t\r\n ", "comando vazio; esperado uma linha JSON do protocolo"},
      {" {\"a\":1}\n{\"b\":2} ", lead + "\"{\\\"a\\\":1}\\n{\\\"b\\\":2}\""},
      {"a\rb", lead + "\"a\\rb\""},
      {"x\\y\n\tz", lead + "\"x\\\\y\\n\\tz\""},
  };
  for (const auto& [command, error] : cases) EXPECT_EQ(host.send(command), error) << command;
  // nothing reached the agent
  ASSERT_EQ(host.send("fim"), "");
  const auto got = lines_.wait_for("got:fim");
  EXPECT_EQ(got, (std::vector<std::string>{"started", "got:fim"}));
}

TEST_F(LiveAgentTest, LinesArriveWithoutLineEndsFromBothStreams) {
  agent(
      "printf 'a\\r\\n\\nb\\r\\r\\n'\n"
      "printf 'diag\\n' >&2\n"
      "printf 'sem fim de linha'");
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  auto got = lines_.wait_count(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(count(got, "diag"), 1);
  got.erase(std::find(got.begin(), got.end(), "diag"));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "", "b\r", "sem fim de linha"}));
}

TEST_F(LiveAgentTest, HugeLineAndFloodArriveWholeAndInOrder) {
  agent(
      "head -c 10485760 /dev/zero | tr '\\0' x; echo\n"
      "seq 1 100000\n");
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  const auto got = lines_.wait_count(100001, 30s);
  ASSERT_EQ(got.size(), 100001u);
  EXPECT_EQ(got[0], std::string(10485760, 'x'));
  for (size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i], std::to_string(i));
}

TEST_F(LiveAgentTest, InvalidUtf8StopsThatStreamOnly) {
  agent(
      "printf 'antes ção\\n\\377ruim\\ndepois\\n'\n"
      "sleep 0.3\n"
      "printf 'err1\\n' >&2\n"
      "exec sleep 30");
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  lines_.wait_for("err1");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(lines_.snapshot(), (std::vector<std::string>{"antes ção", "err1"}));
}

TEST_F(LiveAgentTest, AgentThatExitsFailsSendsUntilStartedAgain) {
  agent("echo vivo $$");
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  lines_.wait_count(1);
  std::string error;
  for (int i = 0; i < 100 && error.empty(); ++i) {
    error = host.send("{\"type\":\"ping\"}");
    if (error.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(error, "falha ao enviar o comando: Broken pipe");
  ASSERT_EQ(host.start(), "");
  const auto got = lines_.wait_count(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0], got[1]) << "a new agent process runs";
}

TEST_F(LiveAgentTest, StopEndsTheAgentAndTwiceIsFine) {
  agent("echo $$\nexec sleep 30");
  zunivo::LiveAgent host(paths(), lines_.sink());
  EXPECT_EQ(host.stop(), "");
  ASSERT_EQ(host.start(), "");
  const auto got = lines_.wait_count(1);
  ASSERT_EQ(got.size(), 1u);
  const pid_t pid = std::stoi(got[0]);
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_EQ(host.stop(), "");
  EXPECT_NE(kill(pid, 0), 0) << "the agent is gone and reaped";
  EXPECT_EQ(host.stop(), "");
  EXPECT_EQ(host.send("{\"type\":\"ping\"}"),
            "agente da live não está rodando; esperado live_agent_start antes do comando");
}

TEST_F(LiveAgentTest, AgentBesideTheProgramThatCannotStartIsReportedAndScriptNotTried) {
  agent("echo nunca", /*executable=*/false);
  script(dir_ / "src" / "bridge" / "agent.mjs", "echo script");
  script(dir_ / "bin" / "node", "exec /bin/sh \"$@\"");
  EnvGuard path("PATH");
  path.set((dir_ / "bin").string());
  zunivo::LiveAgent host(paths(), lines_.sink());
  EXPECT_EQ(host.start(), "falha ao iniciar o agente da live: Permission denied");
  EXPECT_EQ(host.send("x"), "agente da live não está rodando; esperado live_agent_start antes do comando");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(lines_.snapshot().empty());
}

TEST_F(LiveAgentTest, DevelopmentScriptRunsWithNodeFromTheRootFolder) {
  script(dir_ / "src" / "bridge" / "agent.mjs", "echo \"cwd=$(pwd)\"\necho \"path=$PATH\"\necho \"arg=$0\"");
  script(dir_ / "bin" / "node", "exec /bin/sh \"$@\"");
  EnvGuard path("PATH"), home("HOME");
  path.set((dir_ / "empty").string() + ":" + (dir_ / "bin").string());
  home.set((dir_ / "home").string());
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  const auto got = lines_.wait_count(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "cwd=" + (dir_ / "src").string());
  EXPECT_EQ(got[1], "path=" + (dir_ / "bin").string() + ":" + (dir_ / "empty").string() + ":" +
                        (dir_ / "bin").string());
  EXPECT_EQ(got[2], "arg=" + (dir_ / "src" / "bridge" / "agent.mjs").string());
}

TEST_F(LiveAgentTest, MissingNodeOrMissingAgentIsReported) {
  EnvGuard path("PATH"), home("HOME");
  path.set((dir_ / "empty").string());
  home.set((dir_ / "home").string());
  zunivo::LiveAgent host(paths(), lines_.sink());
  EXPECT_EQ(host.start(), "agente da live não encontrado: nem zunivo-live-agent ao lado do executável nem " +
                              (dir_ / "src" / "bridge" / "agent.mjs").string());
  script(dir_ / "src" / "bridge" / "agent.mjs", "echo script");
  if (zunivo::find_node()) GTEST_SKIP() << "a system-wide Node exists outside PATH and HOME";
  EXPECT_EQ(host.start(), "Node 22 não encontrado no PATH, nvm ou Homebrew. Instale o Node 22 e tente de novo.");
}

class NodeSearchTest : public LiveAgentTest {};

TEST_F(NodeSearchTest, CandidatesInOrder) {
  const std::string home = (dir_ / "home").string();
  for (const char* v : {"v22.11.0", "v20.0.0", "v23.1.0", "v22.9.0"})
    fs::create_directories(dir_ / "home" / ".nvm" / "versions" / "node" / v);
  const std::string nvm = home + "/.nvm/versions/node/";
  EXPECT_EQ(zunivo::node_candidates("/a:/b/", home.c_str()),
            (std::vector<std::string>{"/a/node", "/b/node", nvm + "v23.1.0/bin/node", nvm + "v22.9.0/bin/node",
                                      nvm + "v22.11.0/bin/node", nvm + "v20.0.0/bin/node",
                                      home + "/.local/share/mise/shims/node", home + "/.local/bin/node",
                                      "/opt/homebrew/bin/node", "/usr/local/bin/node"}));
  EXPECT_EQ(zunivo::node_candidates(nullptr, nullptr),
            (std::vector<std::string>{"node", "/opt/homebrew/bin/node", "/usr/local/bin/node"}));
  EXPECT_EQ(zunivo::node_candidates("::", "/nenhum")[1], "node");
  EXPECT_EQ(zunivo::node_candidates("/x", "/nenhum")[1], "/nenhum/.local/share/mise/shims/node")
      << "an unreadable nvm folder gives no candidates";
}

TEST_F(NodeSearchTest, FirstExistingFileWins) {
  const fs::path home = dir_ / "home";
  const fs::path nvm = home / ".nvm" / "versions" / "node";
  script(nvm / "v20.0.0" / "bin" / "node", "");
  script(nvm / "v22.3.0" / "bin" / "node", "");
  script(dir_ / "path" / "node", "");
  fs::create_directories(dir_ / "dironly" / "node");  // a folder named node is not Node
  const std::string with_path = (dir_ / "dironly").string() + ":" + (dir_ / "path").string();
  EXPECT_EQ(zunivo::find_node(with_path.c_str(), home.c_str()), (dir_ / "path" / "node").string());
  EXPECT_EQ(zunivo::find_node((dir_ / "dironly").c_str(), home.c_str()), (nvm / "v22.3.0" / "bin" / "node").string());
  script(home / ".local" / "bin" / "node", "");
  fs::create_symlink(home / ".local" / "bin" / "node", dir_ / "path" / "link");
  fs::remove(dir_ / "path" / "node");
  fs::create_symlink(dir_ / "path" / "link", dir_ / "path" / "node");
  EXPECT_EQ(zunivo::find_node(with_path.c_str(), home.c_str()), (dir_ / "path" / "node").string())
      << "links are followed";
  fs::remove_all(nvm);
  EXPECT_EQ(zunivo::find_node((dir_ / "dironly").c_str(), home.c_str()), (home / ".local" / "bin" / "node").string());
}

}  // namespace
