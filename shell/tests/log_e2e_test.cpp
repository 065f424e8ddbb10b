// The event log between the two windows of the real shell: entries the stage publishes reach the panel's
// mirror, the panel's request is answered with a snapshot and the score reconciliation, secrets an agent
// prints never reach the mirror, and the panel exports the mirrored trail to the app-data folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e_harness.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zunivo::e2e::App;
using zunivo::e2e::js;
using zunivo::e2e::readFile;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The text of every row of the panel's Log tab, newest first.
json panelRows(App& app) {
  return app.eval("panel",
                  "return [...document.querySelectorAll('#log-list .log-row')].map((li) => li.textContent)");
}

std::string rowsContaining(const std::string& needle) {
  return "[...document.querySelectorAll('#log-list .log-row')].some((li) => li.textContent.includes(" +
         js(needle) + "))";
}

// A stand-in agent that prints a diagnostic with a session cookie on its standard error and an error event
// with a token, then waits.
fs::path scriptedAgent() {
  char pattern[] = "/tmp/zunivo-log-agent-XXXXXX";
  if (!mkdtemp(pattern)) return {};
  const fs::path dir = pattern;
  write(dir / "zunivo-live-agent",
        "#!/bin/sh\n"
        "echo 'Error: handshake failed cookie=ck9SECRET; sessionid=sid9SECRET' >&2\n"
        "sleep 0.2\n"
        "echo '{\"type\":\"error\",\"code\":\"sem-live\",\"message\":\"falhou token=tok9SECRET\","
        "\"action\":\"tente de novo\"}'\n"
        "cat >/dev/null\n");
  fs::permissions(dir / "zunivo-live-agent", fs::perms::owner_all);
  return dir;
}

TEST(LogChannel, StageEntriesReachThePanelMirrorAndASnapshotIsAnswered) {
  const fs::path agentDir = scriptedAgent();
  ASSERT_FALSE(agentDir.empty());
  App app({.agent = zunivo::LiveAgentPaths{agentDir.string(), ""}});

  // The panel page keeps every snapshot it hears, besides its Log tab's own mirror.
  app.eval("panel",
           "window.__snapshots = [];"
           "await __ZUNIVO_SHELL__.listen('log:snapshot', (e) => window.__snapshots.push(e.payload));"
           "return true");

  // A test gift typed on the stage keyboard is published by the stage and appended by the panel's mirror.
  app.waitFor("main", "document.getElementById('clock').textContent !== '07:00'", 60s);
  app.key("main", "2");
  app.waitFor("panel", rowsContaining("@@teste1"), 15s);
  const json rows = panelRows(app);
  ASSERT_FALSE(rows.empty());
  const std::string newest = rows[0].get<std::string>();
  EXPECT_NE(newest.find("gift"), std::string::npos) << newest;
  EXPECT_NE(newest.find("TESTE"), std::string::npos) << newest;
  EXPECT_NE(newest.find("presente aceito: +1 pts na urna right"), std::string::npos) << newest;

  // Agent lines with secrets become error entries on the stage; the mirror shows them without the secrets.
  app.eval("main", "return await __ZUNIVO_SHELL__.invoke('live_agent_start')");
  app.waitFor("panel",
              rowsContaining("falhou token=[redigido]") + " && " + rowsContaining("failed cookie=[redigido]"),
              15s);
  const std::string all = panelRows(app).dump();
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
  EXPECT_NE(all.find("cookie=[redigido]"), std::string::npos) << all;
  EXPECT_NE(all.find("token=[redigido]"), std::string::npos) << all;

  // Once the vote is on the scoreboard, "Atualizar" in the Log tab asks the stage for a snapshot, which
  // carries every entry and a reconciliation that adds up.
  app.waitFor("main", "document.getElementById('total-points').textContent === '1'", 20s);
  app.click("main", "#open-panel");
  for (int i = 0; i < 150 && !app.visible("panel"); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(app.visible("panel"));
  // The window shows before its page does: a click sent before the page is shown and painted at its size
  // lands where the tab is not yet.
  app.waitFor("panel", "document.visibilityState === 'visible'");
  app.eval("panel", "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  app.click("panel", "[data-tab=registro]");
  app.waitFor("panel", "!document.querySelector('[data-panel=registro]').hidden", 10s);
  app.eval("panel", "window.__snapshots.length = 0; return true");
  app.click("panel", "#log-refresh");
  app.waitFor("panel", "window.__snapshots.length > 0", 15s);
  const json snapshot = app.eval("panel", "return window.__snapshots[0]");
  ASSERT_TRUE(snapshot["entries"].is_array());
  const auto& entries = snapshot["entries"];
  ASSERT_GE(entries.size(), 4u);  // round start, the gift, two agent errors
  for (size_t i = 1; i < entries.size(); ++i)
    EXPECT_EQ(entries[i]["seq"], entries[i - 1]["seq"].get<int>() + 1);
  EXPECT_EQ(entries.dump().find("SECRET"), std::string::npos);
  EXPECT_EQ(snapshot["reconcile"]["points"], 1);
  EXPECT_EQ(snapshot["reconcile"]["total"], 1);
  EXPECT_EQ(snapshot["reconcile"]["matches"], true);
  EXPECT_EQ(snapshot["reconcile"]["gifts"], 1);
  app.waitFor(
      "panel",
      "document.getElementById('log-reconcile').textContent === "
      "'Conferência do placar: 1 pts no registro × 1 no placar · confere (1 presentes na rodada atual)'",
      10s);
  // After the snapshot the mirror holds exactly the stage's entries.
  EXPECT_EQ(panelRows(app).size(), entries.size());

  // The exported trail lands in the app-data exports folder, one line per mirrored entry, without secrets.
  app.click("panel", "#log-export");
  fs::path exported;
  for (int i = 0; i < 150 && exported.empty(); ++i) {
    if (fs::is_directory(app.dataDir() / "exports"))
      for (const auto& file : fs::directory_iterator(app.dataDir() / "exports")) exported = file.path();
    if (exported.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(exported.empty());
  EXPECT_EQ(exported.filename().string().rfind("registro-", 0), 0u) << exported;
  const std::string text = readFile(exported);
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> all_lines;
  while (std::getline(lines, line)) all_lines.push_back(line);
  ASSERT_EQ(all_lines.size(), 3 + entries.size()) << text;
  EXPECT_EQ(all_lines[0], "# Zunivo — registro da live");
  EXPECT_EQ(all_lines[1].rfind("# exportado em ", 0), 0u);
  EXPECT_EQ(all_lines[2],
            "# " + std::to_string(entries.size()) + " entradas · filtro modo=all nível=all sessão=all");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find(" INFO  TESTE gift       accepted presente aceito: +1 pts na urna right ("),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" ERROR LIVE  error      Erro na conexão · "), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;

  fs::remove_all(agentDir);
}

// The mirror keeps its own count and cleans again what it hears, whoever sent it.
TEST(LogChannel, TheMirrorStoresForeignEntriesCleanedWithTheStageTime) {
  App app;
  app.waitFor("panel", "document.querySelector('#log-list') !== null", 15s);
  app.eval(
      "main",
      "await __ZUNIVO_SHELL__.emit('log:entry', { seq: 900, at: 1740870903000, kind: 'chat', level: 'debug',"
      "  message: 'falhou\\ncookie=ck9SECRET', viewer: 'ana', points: 0 });"
      "return true");
  app.waitFor("panel", rowsContaining("cookie=[redigido]"), 15s);
  const std::string all = panelRows(app).dump();
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
  // stored as a session entry at info level, at the stage's time
  const std::string row = app.eval("panel",
                                   "return [...document.querySelectorAll('#log-list .log-row')]"
                                   ".find((li) => li.textContent.includes('redigido')).textContent")
                              .get<std::string>();
  const std::string time = app.eval("panel",
                                    "const d = new Date(1740870903000);"
                                    "return [d.getHours(), d.getMinutes(), d.getSeconds()]"
                                    ".map((n) => String(n).padStart(2, '0')).join(':')")
                               .get<std::string>();
  EXPECT_EQ(row.rfind(time + "INFOsessionLIVEfalhou cookie=[redigido] · @ana", 0), 0u) << row;
}

}  // namespace
