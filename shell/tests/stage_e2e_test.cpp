// The stage page in the real application: configuration, a test round, images and sounds from the
// app-data folder, and the live feed driven by a scripted agent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace fs = std::filesystem;
using zunivo::e2e::App;
using zunivo::e2e::js;

namespace {

// Under Xvfb (no GPU) WebKit's DMA-BUF renderer never completes a frame, so animation frames starve;
// the plain renderer draws and paces frames normally.
const std::map<std::string, std::string> kRenderer{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};

fs::path screenshots() {
  const char* out = std::getenv("ZUNIVO_TEST_OUTPUT");
  const fs::path root =
      out && *out ? fs::path(out) : fs::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "test-output";
  const fs::path dir = (root / "screenshots").lexically_normal();
  fs::create_directories(dir);
  return dir;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A short 16-bit mono PCM tone, enough for the web view to decode.
std::string wavTone(double seconds) {
  const uint32_t rate = 8000;
  const uint32_t samples = static_cast<uint32_t>(rate * seconds);
  std::string out;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
  auto u16 = [&](uint16_t v) { out.push_back(static_cast<char>(v & 0xff)), out.push_back(static_cast<char>(v >> 8)); };
  out += "RIFF";
  u32(36 + samples * 2);
  out += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out += "data";
  u32(samples * 2);
  for (uint32_t i = 0; i < samples; ++i)
    u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 660 * i / rate))));
  return out;
}

// Configuration with a one-minute round, the left box's image (the right one's file is missing) and an
// imported sound for roses.
std::string configText() {
  return R"({"version":1,"round":{"durationMs":60000,"autoStart":true,"autoRestart":false,"winnerExposureMs":3000},
    "urns":{"left":{"label":"Azul","color":"#55b7ff","sequence":"22","imagePath":"caixa.png"},
            "right":{"label":"Vermelho","color":"#ff6872","sequence":"13","imagePath":"sumiu.png"}},
    "rules":[{"id":"rose-white","names":["rosa branca"],"urna":"left","pointsPerUnit":1,"enabled":true,
              "comboMode":"batch","animation":"completa","effect":"confete","sound":"default","soundVolume":1},
             {"id":"rose","names":["rosa"],"urna":"right","pointsPerUnit":1,"enabled":true,"comboMode":"batch",
              "animation":"completa","effect":"fogos","sound":"aplauso.wav","soundVolume":0.5}],
    "audio":{"muted":false,"volume":0.8,"sounds":["aplauso.wav"]}})";
}

void prepareAppData(const App& app) {
  std::ifstream png(fs::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "web" / "assets" / "portrait-13.png",
                    std::ios::binary);
  write(app.dataDir() / "assets" / "caixa.png", std::string(std::istreambuf_iterator<char>(png), {}));
  write(app.dataDir() / "assets" / "aplauso.wav", wavTone(0.25));
}

std::string text(App& app, const std::string& selector) {
  return app.eval("main", "return document.querySelector(" + js(selector) + ").textContent").get<std::string>();
}

// The app-data folders exist only once the application runs: files go in, then the stage page reloads.
void reloadStage(App& app) {
  app.eval("main", "window.__before = true; setTimeout(() => location.reload(), 20); return true");
  app.waitFor("main", "!window.__before && document.readyState === 'complete' && "
                      "document.querySelector('#urna-left .keys') !== null", 15s);
}

}  // namespace

TEST(Stage, BootsWithTheConfigurationAndPlaysATestVoteWithImagesAndSounds) {
  App app({.env = kRenderer});
  prepareAppData(app);
  write(app.configDir() / "config.json", configText());
  reloadStage(app);

  // the one-minute round from the configuration is running
  app.waitFor("main", "/^0[01]:[0-9]{2}$/.test(document.getElementById('clock').textContent) && "
                      "document.getElementById('clock').textContent !== '07:00'");
  EXPECT_EQ(text(app, "#mode-pill"), "Modo teste");
  EXPECT_EQ(text(app, "#board-left .num"), "22");
  EXPECT_TRUE(app.eval("main", "return document.getElementById('config-notice').hidden").get<bool>());

  // the box image shows as the left board's emblem from the local-file scheme; the right has none
  app.waitFor("main", "(() => { const i = document.querySelector('#board-left .urna-emblem');"
                      " return i && i.complete && i.naturalWidth > 0 && !i.hidden; })()");
  EXPECT_EQ(app.eval("main", "return document.querySelector('#board-left .urna-emblem').src.split(':')[0]"),
            "zunivo-file");
  // the right side names a file that is not in the folder: its board shows no emblem (no broken picture)
  app.waitFor("main", "(() => { const i = document.querySelector('#board-right .urna-emblem');"
                      " return i && i.complete && i.hidden; })()");

  // audio runs without any gesture, and an imported sound is downloaded and decoded
  EXPECT_EQ(app.eval("main", "const m = await import('./js/urnaSound.mjs'); await m.urnaAudio.resume();"
                             " return m.urnaAudio.state()"),
            "running");
  EXPECT_EQ(app.eval("main",
                     "const { urnaAudio } = await import('./js/urnaSound.mjs');"
                     "const url = __ZUNIVO_SHELL__.convertFileSrc("
                     "  (await __ZUNIVO_SHELL__.invoke('asset_root')) + '/aplauso.wav');"
                     "const buffer = await urnaAudio.load(url);"
                     "return Math.round(buffer.duration * 100)"),
            25);

  const fs::path shots = screenshots();
  app.snapshot("main", shots / "stage-shell-idle.png");

  // a simulated gift types 22 on the left box, confirms with its effect and credits one point
  app.eval("main",
           "window.__layers = [];"
           "new MutationObserver((records) => { for (const r of records) for (const n of r.addedNodes)"
           "  if (n.classList && n.classList.contains('fx')) window.__layers.push(n.className + ':' + n.children.length); })"
           "  .observe(document.getElementById('stage'), { childList: true });"
           "return true");
  app.key("main", "1");
  app.waitFor("main", "document.querySelectorAll('#urna-left .digit-box').length === 2", 3s);
  app.snapshot("main", shots / "stage-shell-typing.png");
  EXPECT_EQ(text(app, "#board-left .feed"), "TESTE @teste1 · Rosa branca · +1");
  app.waitFor("main", "window.__layers.length === 1", 3s);
  EXPECT_EQ(app.eval("main", "return window.__layers[0]"), "fx fx-confete:18");
  app.waitFor("main", "document.getElementById('urna-left').dataset.phase === 'fim'", 3s);
  app.snapshot("main", shots / "stage-shell-fim.png");
  EXPECT_EQ(text(app, "#board-left .pts"), "1");
  EXPECT_EQ(text(app, "#total-points"), "1");
  EXPECT_EQ(text(app, "#ahead-cell"), "22 na frente");
  // the effect layer is gone after its time on screen
  app.waitFor("main", "document.querySelectorAll('#stage > .fx').length === 0", 4s);

  // the imported-sound rule plays too: the right box confirms and credits
  app.key("main", "2");
  app.waitFor("main", "document.querySelector('#board-right .pts').textContent === '1'", 4s);

  // the top bar's "Painel" opens the panel window
  EXPECT_FALSE(app.visible("panel"));
  app.click("main", "#open-panel");
  bool shown = false;
  for (int i = 0; i < 50 && !shown; ++i) {
    app.eval("main", "await new Promise((r) => setTimeout(r, 100)); return true");
    shown = app.visible("panel");
  }
  EXPECT_TRUE(shown) << "notice: " << text(app, "#config-notice");
}

TEST(Stage, FollowsAScriptedAgentThroughTheLiveStatesAndCountsALiveGift) {
  // A stand-in agent: three states, then (on each command) a gift, a gift of another room, a broken line.
  char pattern[] = "/tmp/zunivo-agent-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path agentDir = pattern;
  const fs::path agent = agentDir / "zunivo-live-agent";
  write(agent,
        "#!/bin/sh\n"
        "echo '{\"type\":\"state\",\"state\":\"validating\",\"account\":\"ana\"}'\n"
        "sleep 0.3\n"
        "echo '{\"type\":\"state\",\"state\":\"connecting\",\"account\":\"ana\",\"attempt\":1}'\n"
        "sleep 0.3\n"
        "echo '{\"type\":\"state\",\"state\":\"connected\",\"account\":\"ana\",\"sessionId\":\"sess-7\","
        "\"roomId\":\"room-9\"}'\n"
        "read first\n"
        "echo '{\"type\":\"gift\",\"id\":\"g-1\",\"giftId\":null,\"name\":\"Rosa\",\"units\":2,\"viewer\":\"@fa\","
        "\"sessionId\":\"sess-7\",\"roomId\":\"room-9\",\"timestamp\":null,\"repeatEnd\":true}'\n"
        "echo '{\"type\":\"gift\",\"id\":\"g-2\",\"giftId\":null,\"name\":\"Rosa\",\"units\":1,\"viewer\":\"@outra\","
        "\"sessionId\":\"sess-7\",\"roomId\":\"room-1\",\"timestamp\":null,\"repeatEnd\":true}'\n"
        "read second\n"
        "echo 'isto nao e uma linha do agente'\n"
        "cat >/dev/null\n");
  fs::permissions(agent, fs::perms::owner_all);

  App app({.env = kRenderer, .agent = zunivo::LiveAgentPaths{agentDir.string(), ""}});
  write(app.configDir() / "config.json", configText());
  reloadStage(app);
  app.waitFor("main", "document.getElementById('clock').textContent < '01:00'");

  // record every pill change and every log entry the stage publishes
  app.eval("main",
           "window.__pills = []; window.__log = [];"
           "const pill = document.getElementById('live-pill');"
           "new MutationObserver(() => window.__pills.push(pill.className + '|' + pill.textContent))"
           "  .observe(pill, { childList: true, characterData: true, subtree: true, attributes: true });"
           "await __ZUNIVO_SHELL__.listen('log:entry', (e) => window.__log.push(e.payload));"
           "return true");
  EXPECT_EQ(text(app, "#live-pill"), "Sem live");
  app.key("main", "1");  // a test vote in the running test round
  app.eval("main", "return await __ZUNIVO_SHELL__.invoke('live_agent_start')");
  app.waitFor("main", "document.getElementById('live-pill').className === 'pill live on'", 5s);
  EXPECT_EQ(text(app, "#live-pill"), "Ao vivo");
  EXPECT_EQ(text(app, "#mode-pill"), "Modo live");
  EXPECT_EQ(app.eval("main", "return document.getElementById('mode-pill').className"), "pill live-on");
  // simulated gifts pause while the intent is a live round
  app.key("main", "2");
  app.waitFor("main", "!document.getElementById('config-notice').hidden", 3s);
  EXPECT_EQ(text(app, "#config-notice"),
            "Presentes simulados pausados: a rodada atual é de live. Desconecte no painel para voltar ao modo teste.");

  // the running test round is not cut short: it ends, shows its winner, then the live round starts by itself
  app.waitFor("main", "!document.getElementById('winner-veil').classList.contains('hidden')", 70s);
  app.waitFor("main", "document.getElementById('winner-portrait').complete", 2s);
  app.eval("main", "await new Promise((r) => setTimeout(r, 700)); return true");  // the arrival animation
  app.snapshot("main", screenshots() / "stage-shell-winner.png");
  EXPECT_EQ(text(app, "#winner-title"), "22 venceu");
  EXPECT_EQ(text(app, "#winner-score"), "1 × 0");
  EXPECT_EQ(text(app, "#winner-share"), "100,0% dos votos");
  app.waitFor("main", "document.getElementById('winner-veil').classList.contains('hidden')", 8s);
  EXPECT_EQ(text(app, "#total-points"), "0");
  EXPECT_EQ(text(app, "#mode-note"), "Rodada de live");

  // a live gift of the agent's session and room counts; one of another room does not
  app.eval("main", "return await __ZUNIVO_SHELL__.invoke('live_agent_send', { command: '{\"type\":\"ping\"}' })");
  app.waitFor("main", "document.querySelector('#board-right .pts').textContent === '2'", 5s);

  // a line that is no agent event turns the pill to its error state; the live round goes on
  app.eval("main", "return await __ZUNIVO_SHELL__.invoke('live_agent_send', { command: '{\"type\":\"ping\"}' })");
  app.waitFor("main", "document.getElementById('live-pill').className === 'pill live error'", 5s);
  EXPECT_EQ(text(app, "#live-pill"), "Erro na conexão");
  const std::string clock = text(app, "#clock");
  app.waitFor("main", "document.getElementById('clock').textContent !== " + js(clock), 3s);
  EXPECT_EQ(text(app, "#board-right .pts"), "2");

  const auto pills = app.eval("main", "return window.__pills.filter((p, i, all) => p !== all[i - 1])");
  std::vector<std::string> classes;
  for (const auto& p : pills) classes.push_back(p.get<std::string>().substr(0, p.get<std::string>().find('|')));
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  EXPECT_EQ(classes, (std::vector<std::string>{"pill live pending", "pill live on", "pill live error"}));

  const auto log = app.eval("main", "return window.__log");
  int connections = 0;
  bool acceptedLive = false, otherRoom = false, protocolError = false;
  for (const auto& e : log) {
    if (e["kind"] == "connection") ++connections;
    if (e["kind"] == "gift" && e["status"] == "accepted" && e["test"] == false) {
      acceptedLive = true;
      EXPECT_EQ(e["sessionId"], "sess-7");
      EXPECT_EQ(e["points"], 2);
      EXPECT_EQ(e["urna"], "right");
      EXPECT_EQ(e["message"], "presente aceito: +2 pts na urna right");
    }
    if (e["kind"] == "gift" && e.value("reason", "") == "room-mismatch") otherRoom = e["status"] == "ignored";
    if (e["kind"] == "error") protocolError = e["level"] == "error" && e["reason"] == "json-invalido";
  }
  EXPECT_EQ(connections, 3);
  EXPECT_TRUE(acceptedLive);
  EXPECT_TRUE(otherRoom);
  EXPECT_TRUE(protocolError);
  fs::remove_all(agentDir);
}

