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

// Makes a fresh directory under /tmp and deletes it with everything inside (agent script, pid
// file, marker file) when the test ends.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp rewrites the six X's of this buffer in place, so it must be a writable array rather
    // than a pointer to a literal.
    char pattern[] = "/tmp/zunivo-agent-e2e-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() { fs::remove_all(path); }
};

// Writes an executable /bin/sh script named zunivo-live-agent into `dir`; the tests hand `dir` to
// App as the agent location and expect the program to start this script as its agent.
void write_agent(const fs::path& dir, const std::string& body) {
  const fs::path file = dir / "zunivo-live-agent";
  // The temporary ofstream is flushed and closed at the end of this statement, so the script is
  // complete before chmod and before anything runs it.
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  chmod(file.c_str(), 0755);
}

// Eval body that records every live:event payload in window.__agentLines; the listen call is
// awaited so the listener is in place before eval returns, and it returns true so eval gets a
// plain JSON value.
constexpr const char* kCollect =
    "window.__agentLines = [];"
    "await window.__ZUNIVO_SHELL__.listen('live:event', (e) => window.__agentLines.push(e.payload));"
    "return true;";

// The script saves its pid, blocks on `read go`, then prints 300 JSON lines on stdout interleaved
// with 300 lines on stderr, then a CRLF line, an empty line and a non-ASCII line, and finally
// `cat` keeps it alive until its stdin closes.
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
              "cat > /dev/null");
  // The second path names a file that is never created in the directory.
  App app({.agent = zunivo::LiveAgentPaths{dir.path.string(), (dir.path / "nenhum.mjs").string()}});
  // Both windows must be listening before the agent starts, or early lines would be missed.
  for (const char* window : {"main", "panel"}) app.eval(window, kCollect);

  // An invoke that resolves with nothing comes back from eval as JSON null.
  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_start')"), nullptr);
  // Any single line unblocks the script's `read go`; sending it only now guarantees nothing was
  // printed before both listeners existed.
  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_send', {command: '  go  '})"), nullptr);

  std::vector<std::string> out, err;
  for (int i = 1; i <= 300; ++i) {
    out.push_back("{\"type\":\"log\",\"message\":\"saida " + std::to_string(i) + "\"}");
    err.push_back("erro " + std::to_string(i));
  }
  // The expected tail: "fim crlf" without its \r, the empty line kept as an empty string, and the
  // accented line with its bytes intact.
  out.insert(out.end(), {"fim crlf", "", "acentuação ✓"});
  for (const char* window : {"main", "panel"}) {
    // 603 = 300 JSON lines + 3 tail lines on stdout + 300 stderr lines; the wait accepts more, but
    // the exact size check below then fails on duplicates.
    app.waitFor(window, "window.__agentLines.length >= 603", 20s);
    const auto lines = app.eval(window, "return window.__agentLines").get<std::vector<std::string>>();
    ASSERT_EQ(lines.size(), 603u) << window;
    std::vector<std::string> got_out, got_err;
    // rfind(…, 0) == 0 is a starts-with test; no stdout line begins with "erro ", so the split is
    // exact, and order is checked per stream because the interleaving of the two pipes is not
    // fixed.
    for (const auto& line : lines) (line.rfind("erro ", 0) == 0 ? got_err : got_out).push_back(line);
    EXPECT_EQ(got_out, out) << window << ": standard output lines, in order, once each";
    EXPECT_EQ(got_err, err) << window << ": standard error lines, in order, once each";
  }

  // Closing the program stops the agent.
  std::string pid_text;
  // The pid file was written before `read go`, so it already exists once the output has arrived.
  std::ifstream(pid_file) >> pid_text;
  const pid_t agent_pid = std::stoi(pid_text);
  // Signal 0 only checks that the process exists: 0 means the agent is still alive before
  // quitting.
  EXPECT_EQ(kill(agent_pid, 0), 0);
  app.quit();
  bool gone = false;
  // Polls up to 100 times with 50 ms sleeps, about 5 s, for the agent to disappear after quit.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = kill(agent_pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "the agent outlived the program";
}

// The agent here only swallows its input, so every rejection comes from the program's own checks.
TEST(LiveAgentE2E, CommandErrorsReachThePageAsTheirText) {
  TempDir dir;
  write_agent(dir.path, "cat > /dev/null");
  App app({.agent = zunivo::LiveAgentPaths{dir.path.string(), (dir.path / "nenhum.mjs").string()}});
  // Returns the rejection's message, or 'resolveu' when the call succeeds, so an unexpected
  // success shows up as that string in the failed comparison.
  const auto rejection = [&](const std::string& call) {
    return app.eval("panel", "try { await " + call + "; return 'resolveu'; } catch (e) { return e.message; }");
  };
  EXPECT_EQ(rejection("__ZUNIVO_SHELL__.invoke('live_agent_send', {command: '{}'})"),
            "agente da live não está rodando; esperado live_agent_start antes do comando");
  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_start')"), nullptr);
  // The C++ "\\n" becomes a JS "\n" escape, so the command holds a real newline; the expected
  // message quotes it back as the two characters backslash and n.
  EXPECT_EQ(rejection("__ZUNIVO_SHELL__.invoke('live_agent_send', {command: 'a\\nb'})"),
            "comando com quebra de linha; esperado uma linha só. Recebido \"a\\nb\"");
  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_stop')"), nullptr);
  // A second stop on an already stopped agent still resolves with null.
  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('live_agent_stop')"), nullptr);
}

// An agent that ends by itself is said in both windows, and "Conectar" starts a fresh one: first an agent
// that dies at once (as the launcher does without Node), then one killed while connected.
TEST(LiveAgentE2E, AnAgentThatDiesIsShownInBothWindowsAndConnectStartsAFreshOne) {
  // The first run finds no "vez" marker: it creates it, reads one line, prints an error event and
  // exits 1; every later run writes its pid and answers each line containing "connect" with a
  // connected state event.
  TempDir dir;
  const fs::path pid_file = dir.path / "agent.pid";
  write_agent(dir.path,
              "if [ ! -e '" + (dir.path / "vez").string() + "' ]; then\n"
              "  : > '" + (dir.path / "vez").string() + "'\n"
              "  read first\n"
              "  echo '{\"type\":\"error\",\"code\":\"node-ausente\",\"message\":\"Node 22 não encontrado\","
              "\"action\":\"Instale o Node 22\"}'\n"
              "  exit 1\n"
              "fi\n"
              "echo $$ > '" + pid_file.string() + "'\n"
              "while IFS= read -r line; do case $line in *connect*)"
              " echo '{\"type\":\"state\",\"state\":\"connected\",\"account\":\"ana\",\"sessionId\":\"s1\","
              "\"roomId\":\"r1\"}';; esac; done");
  // The account passed here matches the '@ana' the connect helper types into the panel.
  App app({.args = {"--account=ana"},
           .agent = zunivo::LiveAgentPaths{dir.path.string(), (dir.path / "nenhum.mjs").string()}});
  const std::string stopped = "o agente da live parou";
  // Fills the panel's account field and clicks its connect button, which starts the agent.
  const auto connect = [&] {
    app.eval("panel", "document.getElementById('live-account').value = '@ana'; "
                      "document.getElementById('live-connect').click(); return true");
  };
  // `how` completes the stop text, e.g. "o agente da live parou (saiu com o código 1)"; the stage
  // pill must show the error class and the shorter text in its title.
  const auto both_show_stop = [&](const std::string& how) {
    app.waitFor("panel", "document.getElementById('live-status').textContent.includes(" +
                             zunivo::e2e::js(stopped + " " + how) + ")");
    app.waitFor("main", "document.getElementById('live-pill').className === 'pill live error' && "
                        "document.getElementById('live-pill').title.includes(" + zunivo::e2e::js(stopped) + ")");
  };
  const auto both_live = [&] {
    app.waitFor("panel", "document.getElementById('live-status').textContent.startsWith('Ao vivo')");
    app.waitFor("main", "document.getElementById('live-pill').className === 'pill live on'");
  };

  connect();
  // The first agent consumes the connect line and exits with status 1, which must appear in both
  // windows.
  both_show_stop("(saiu com o código 1)");
  connect();
  // The marker now exists, so this agent stays up and reports connected.
  both_live();

  std::string pid_text;
  std::ifstream(pid_file) >> pid_text;
  ASSERT_FALSE(pid_text.empty());
  // SIGKILL is signal 9, the number the stop text below expects.
  kill(std::stoi(pid_text), SIGKILL);
  both_show_stop("(encerrado pelo sinal 9)");
  // This start also finds the marker, so it connects like the previous one.
  connect();
  both_live();
}

// The real agent, through the launcher beside the program, in rehearsal mode: the panel connects, the stage
// plays a live round, every simulated unit counts once, and a disconnect brings back test mode.
TEST(LiveAgentE2E, RehearsalModeDrivesALiveRoundWithExactCounts) {
  // The directory comes from the build through this macro; the test relies on the real launcher
  // sitting there.
  const fs::path build = ZUNIVO_TEST_BINARY_DIR;
  ASSERT_TRUE(fs::exists(build / "zunivo-live-agent")) << "the build puts the launcher beside the program";
  // The two variables are handed to the program's environment; gifts here come from the simulated
  // agent with a 200 ms tick.
  App app({.env = {{"ZUNIVO_AGENT_SIMULATE", "1"}, {"ZUNIVO_AGENT_SIMULATE_TICK_MS", "200"}},
           .agent = zunivo::LiveAgentPaths{build.string(), ""}});
  // Reads the textContent of the first element matching `selector` in the stage.
  const auto text = [&](const std::string& selector) {
    return app.eval("main", "return document.querySelector(" + zunivo::e2e::js(selector) + ").textContent")
        .get<std::string>();
  };
  // __stderrLike collects every live:event payload not starting with '{', checked to be empty at
  // the end.
  app.eval("main",
           "window.__log = []; window.__stderrLike = [];"
           "await __ZUNIVO_SHELL__.listen('log:entry', (e) => window.__log.push(e.payload));"
           "await __ZUNIVO_SHELL__.listen('live:event', (e) => { if (!e.payload.startsWith('{')) "
           "  window.__stderrLike.push(e.payload); });"
           "return true");

  // the operator connects from the panel's Connection tab
  app.eval("panel",
           "const input = document.getElementById('live-account');"
           "input.value = '@ana_ensaio'; input.dispatchEvent(new Event('input'));"
           "document.getElementById('live-connect').click(); return true");
  // Up to 30 s, since the real launcher and agent start here.
  app.waitFor("panel", "document.getElementById('live-status').textContent.startsWith('Ao vivo')", 30s);
  app.waitFor("main", "document.getElementById('live-pill').className === 'pill live on'", 10s);
  EXPECT_EQ(text("#mode-pill"), "Modo live");

  // a new round now is a live round; from the same turn on, the page notes every gift line the agent prints
  app.eval("main",
           "window.__gifts = new Map();"
           "await __ZUNIVO_SHELL__.listen('live:event', (e) => {"
           "  const g = JSON.parse(e.payload); if (g.type !== 'gift') return;"
           "  const seen = window.__gifts.get(g.id); if (!seen || seen.units < g.units) window.__gifts.set(g.id, g); });"
           "document.getElementById('restart').click(); return true");
  // The restart click has made the new round a live round.
  EXPECT_EQ(text("#mode-note"), "Rodada de live");

  // two simulated rounds of gifts, the connection drop and the reconnection among them
  app.waitFor("main", "[...window.__gifts.values()].filter((g) => g.name === 'Galáxia').length >= 2", 40s);
  // Disconnecting from the panel must switch the stage back to test mode.
  app.eval("panel", "document.getElementById('live-disconnect').click(); return true");
  app.waitFor("main", "document.getElementById('live-pill').className === 'pill live off'", 10s);
  EXPECT_EQ(text("#mode-pill"), "Modo teste");

  // what the pages count for each id: the largest running count printed for it
  const auto expected = app.eval("main",
                                 "const sum = (name) => [...window.__gifts.values()].filter((g) => g.name === name)"
                                 "  .reduce((a, g) => a + g.units, 0);"
                                 "return { left: sum('Rosa branca'), right: sum('Rosa') }");
  // Each side's sum adds, per gift id, the largest running count seen, so repeated lines for one
  // id count once.
  const int left = expected["left"].get<int>();
  const int right = expected["right"].get<int>();
  EXPECT_GE(left, 12);
  EXPECT_GE(right, 18);
  // the queued votes settle on the boards
  app.waitFor("main",
              "document.querySelector('#board-left .pts').textContent === '" + std::to_string(left) +
                  "' && document.querySelector('#board-right .pts').textContent === '" + std::to_string(right) +
                  "'",
              120s);
  // The total shown must equal the two sides added.
  EXPECT_EQ(text("#total-points"), std::to_string(left + right));

  // the stage's own log agrees with its scoreboard
  const auto reconcile = app.eval("main",
                                  "const { reconcileScore } = await import('./js/liveLog.mjs');"
                                  "const live = window.__log.filter((e) => e.kind === 'gift' && !e.test);"
                                  "return reconcileScore(window.__log, { mode: 'live', total: " +
                                      std::to_string(left + right) + ", roundStartedAt: live.at(-1).roundStartedAt })");
  // The full reconcile result is printed when it does not match.
  EXPECT_TRUE(reconcile["matches"].get<bool>()) << reconcile.dump();
  EXPECT_EQ(app.eval("main", "return window.__stderrLike"), nlohmann::json::array())
      << "nothing but protocol lines reached the pages";
}

}  // namespace
