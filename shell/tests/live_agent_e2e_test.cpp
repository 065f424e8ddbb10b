// The live agent path in the real application: agent process → reader threads → live:event in both windows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e_harness.h"

namespace fs = std::filesystem;
using zunivo::e2e::App;
using namespace std::chrono_literals;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/zunivo-agent-e2e-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() { fs::remove_all(path); }
};

void write_agent(const fs::path& dir, const std::string& body) {
  const fs::path file = dir / "zunivo-live-agent";
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  chmod(file.c_str(), 0755);
}

constexpr const char* kCollect =
    "window.__agentLines = [];"
    "await window.__ZUNIVO_SHELL__.listen('live:event', (e) => window.__agentLines.push(e.payload));"
    "return true;";

TEST(LiveAgentE2E, ScriptedAgentLinesReachBothWindowsInOrder) {
  TempDir dir;
  const fs::path pid_file = dir.path / "agent.pid";
  // Waits for a go from the page so both windows listen before anything is printed.
  write_agent(dir.path,
              "echo $$ > '" + pid_file.string() + "'\n"
              "read go\n"
              "i=1; while [ $i -le 300 ]; do echo \"{\\\"type\\\":\\\"log\\\",\\\"message\\\":\\\"saida $i\\\"}\"; "
              "echo \"erro $i\" >&2; i=$((i+1)); done\n"
              "printf 'fim crlf\\r\\n\\nacentuação ✓\\n'\n"
              "exec cat > /dev/null");
  App app({.agent = zunivo::LiveAgentPaths{dir.path.string(), (dir.path / "nenhum.mjs").string()}});
  for (const char* window : {"main", "panel"}) app.eval(window, kCollect);

  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_start')"), nullptr);
  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_send', {command: '  go  '})"), nullptr);

  std::vector<std::string> out, err;
  for (int i = 1; i <= 300; ++i) {
    out.push_back("{\"type\":\"log\",\"message\":\"saida " + std::to_string(i) + "\"}");
    err.push_back("erro " + std::to_string(i));
  }
  out.insert(out.end(), {"fim crlf", "", "acentuação ✓"});
  for (const char* window : {"main", "panel"}) {
    app.waitFor(window, "window.__agentLines.length >= 603", 20s);
    const auto lines = app.eval(window, "return window.__agentLines").get<std::vector<std::string>>();
    ASSERT_EQ(lines.size(), 603u) << window;
    std::vector<std::string> got_out, got_err;
    for (const auto& line : lines) (line.rfind("erro ", 0) == 0 ? got_err : got_out).push_back(line);
    EXPECT_EQ(got_out, out) << window << ": standard output lines, in order, once each";
    EXPECT_EQ(got_err, err) << window << ": standard error lines, in order, once each";
  }

  // Closing the program stops the agent.
  std::string pid_text;
  std::ifstream(pid_file) >> pid_text;
  const pid_t agent_pid = std::stoi(pid_text);
  EXPECT_EQ(kill(agent_pid, 0), 0);
  app.quit();
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = kill(agent_pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "the agent outlived the program";
}

TEST(LiveAgentE2E, CommandErrorsReachThePageAsTheirText) {
  TempDir dir;
  write_agent(dir.path, "exec cat > /dev/null");
  App app({.agent = zunivo::LiveAgentPaths{dir.path.string(), (dir.path / "nenhum.mjs").string()}});
  const auto rejection = [&](const std::string& call) {
    return app.eval("panel", "try { await " + call + "; return 'resolveu'; } catch (e) { return e.message; }");
  };
  EXPECT_EQ(rejection("__ZUNIVO_SHELL__.invoke('live_agent_send', {command: '{}'})"),
            "agente da live não está rodando; esperado live_agent_start antes do comando");
  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_start')"), nullptr);
  EXPECT_EQ(rejection("__ZUNIVO_SHELL__.invoke('live_agent_send', {command: 'a\\nb'})"),
            "comando com quebra de linha; esperado uma linha só. Recebido \"a\\nb\"");
  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_stop')"), nullptr);
  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_stop')"), nullptr);
}

}  // namespace
