// The stage page in the real application: configuration, a test round, images and sounds from the
// app-data folder, and the live feed driven by a scripted agent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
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
  const fs::path root = out && *out ? fs::path(out) : fs::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "test-output";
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
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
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
  std::ifstream png(fs::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "web" / "assets" / "portrait-13.png", std::ios::binary);
  write(app.dataDir() / "assets" / "caixa.png", std::string(std::istreambuf_iterator<char>(png), {}));
  write(app.dataDir() / "assets" / "aplauso.wav", wavTone(0.25));
}

std::string text(App& app, const std::string& selector) {
  return app.eval("main", "return document.querySelector(" + js(selector) + ").textContent").get<std::string>();
}

// A stand-in live agent: a shell script in its own temporary folder, removed with it.
struct ScriptedAgent {
  fs::path dir;
  explicit ScriptedAgent(const std::string& body) {
    char pattern[] = "/tmp/zunivo-agent-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    const fs::path agent = dir / "zunivo-live-agent";
    write(agent, "#!/bin/sh\n" + body);
    fs::permissions(agent, fs::perms::owner_all);
  }
  ~ScriptedAgent() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  zunivo::LiveAgentPaths paths() const { return {dir.string(), ""}; }
};

// `echo` lines of the agent's output.
std::string stateLine(const std::string& state) {
  return "echo '{\"type\":\"state\",\"state\":\"" + state +
         "\",\"account\":\"ana\",\"sessionId\":\"sess-7\",\"roomId\":\"room-9\"}'\n";
}
std::string giftLine(const std::string& id, const std::string& name, long long units,
                     const std::string& viewer = "@fa") {
  return "echo '{\"type\":\"gift\",\"id\":\"" + id + "\",\"giftId\":null,\"name\":\"" + name +
         "\",\"units\":" + std::to_string(units) + ",\"viewer\":\"" + viewer +
         "\",\"sessionId\":\"sess-7\",\"roomId\":\"room-9\",\"timestamp\":null,\"repeatEnd\":true}'\n";
}

std::string rule(const std::string& id, const std::string& name, const std::string& urna, long long points,
                 const std::string& animation = "completa") {
  return R"({"id":")" + id + R"(","names":[")" + name + R"("],"urna":")" + urna + R"(","pointsPerUnit":)" +
         std::to_string(points) + R"(,"enabled":true,"comboMode":"batch","animation":")" + animation +
         R"(","effect":"brilho","sound":"default","soundVolume":1})";
}

// Where the arm's fingertip (33, 7 inside it) lies from the centre of the side's lit key, in canvas px, once
// the glide has finished.
std::pair<double, double> fingertipMiss(App& app, const std::string& side) {
  app.waitFor("main",
              "(() => { const arm = document.getElementById('arm-" + side +
                  "'); return arm.style.transform !== '' && arm.getAnimations().length === 0; })()",
              3s);
  const auto miss = app.eval("main", "const arm = document.getElementById('arm-" + side +
                                         "').getBoundingClientRect();"
                                         "const key = document.querySelector('#urna-" +
                                         side +
                                         " .key.active').getBoundingClientRect();"
                                         "return [arm.left + 33 - (key.left + key.width / 2),"
                                         " arm.top + 7 - (key.top + key.height / 2)];");
  return {miss[0].get<double>(), miss[1].get<double>()};
}

// Texts of the stage outside their boxes or too small to read (the Chromium suite's check, shared).
std::vector<std::string> textOffences(App& app) {
  static const std::string check =
      zunivo::e2e::readFile(fs::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "test" / "e2e" / "stageTextFit.js");
  return app.eval("main", check).get<std::vector<std::string>>();
}

}  // namespace

TEST(Stage, BootsWithTheConfigurationAndPlaysATestVoteWithImagesAndSounds) {
  App app({.env = kRenderer});
  prepareAppData(app);
  write(app.configDir() / "config.json", configText());
  app.reloadStage();  // the app-data folders exist only once the program runs: files go in, then a reload

  // the one-minute round from the configuration is running
  app.waitFor("main",
              "/^0[01]:[0-9]{2}$/.test(document.getElementById('clock').textContent) && "
              "document.getElementById('clock').textContent !== '07:00'");
  EXPECT_EQ(text(app, "#mode-pill"), "Modo teste");
  EXPECT_EQ(text(app, "#board-left .num"), "22");
  EXPECT_TRUE(app.eval("main", "return document.getElementById('config-notice').hidden").get<bool>());

  // the box image shows as the left board's emblem from the local-file scheme; the right has none
  app.waitFor("main",
              "(() => { const i = document.querySelector('#board-left .urna-emblem');"
              " return i && i.complete && i.naturalWidth > 0 && !i.hidden; })()");
  EXPECT_EQ(app.eval("main", "return document.querySelector('#board-left .urna-emblem').src.split(':')[0]"),
            "zunivo-file");
  // the right side names a file that is not in the folder: its board shows no emblem (no broken picture)
  app.waitFor("main",
              "(() => { const i = document.querySelector('#board-right .urna-emblem');"
              " return i && i.complete && i.hidden; })()");

  // audio runs without any gesture, and an imported sound is downloaded and decoded
  EXPECT_EQ(app.eval("main",
                     "const m = await import('./js/urnaSound.mjs'); await m.urnaAudio.resume();"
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
  app.eval(
      "main",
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

TEST(Stage, AfterAVoteWithoutTheHandTheFingertipLandsOnTheLitKey) {
  App app({.env = kRenderer});
  // both roses vote on the left box: the white one without the hand, the red one with it
  write(app.configDir() / "config.json", R"({"version":1,"rules":[)" +
                                             rule("branca", "rosa branca", "left", 1, "sem-mao") + "," +
                                             rule("rosa", "rosa", "left", 1) + "]}");
  app.reloadStage();
  app.waitFor("main", "document.getElementById('clock').textContent !== '07:00'");
  // as after a resize or a new configuration: the keys' places are measured again on the next votes
  app.eval("main", "window.dispatchEvent(new Event('resize')); return true");
  app.key("main", "1");
  app.waitFor("main", "document.querySelector('#urna-left .key.active') !== null", 3s);
  EXPECT_FALSE(app.eval("main", "return document.getElementById('arm-left').getClientRects().length > 0").get<bool>());
  app.waitFor("main", "document.getElementById('urna-left').dataset.phase === 'idle'", 4s);

  app.key("main", "2");
  app.waitFor("main", "document.querySelector('#urna-left .key.active') !== null", 3s);
  const auto [x, y] = fingertipMiss(app, "left");
  EXPECT_LT(std::abs(x), 2.0) << "fingertip off the key by " << x << ", " << y;
  EXPECT_LT(std::abs(y), 2.0) << "fingertip off the key by " << x << ", " << y;
  app.snapshot("main", screenshots() / "stage-shell-sem-mao-then-completa.png");
  app.waitFor("main", "document.querySelector('#urna-left .key.confirma.active') !== null", 3s);
  const auto [cx, cy] = fingertipMiss(app, "left");
  EXPECT_LT(std::abs(cx), 2.0) << "fingertip off Confirma by " << cx << ", " << cy;
  EXPECT_LT(std::abs(cy), 2.0) << "fingertip off Confirma by " << cx << ", " << cy;
}

TEST(Stage, EveryTextFitsAtTheConfiguredExtremes) {
  // live gifts worth a million points per unit, 10,000 of them, on 4-digit numbers
  ScriptedAgent agent(stateLine("connected") + "read go\n" +
                      giftLine("g-1", "Rosa branca", 10000, "@maria_fernanda_silva_22") + giftLine("g-2", "Rosa", 3) +
                      "cat >/dev/null\n");
  App app({.env = kRenderer, .agent = agent.paths()});
  write(app.configDir() / "config.json",
        R"({"version":1,"urns":{"left":{"label":"Azul Celeste","color":"#55b7ff","sequence":"8808","imagePath":""},
            "right":{"label":"Vermelho Vin","color":"#ff6872","sequence":"1999","imagePath":""}},"rules":[)" +
            rule("branca", "rosa branca", "left", 1000000, "destaque") + "," + rule("rosa", "rosa", "right", 1000000) +
            "]}");
  app.reloadStage();
  app.eval("main", "return await __ZUNIVO_SHELL__.invoke('live_agent_start')");
  app.waitFor("main",
              "document.getElementById('mode-note').textContent === 'Rodada de live' && "
              "/^(07:00|06:[45]\\d)$/.test(document.getElementById('clock').textContent)",  // a fresh live round
              5s);
  std::set<std::string> offences;
  for (const auto& o : textOffences(app)) offences.insert("idle: " + o);
  app.eval("main", "return await __ZUNIVO_SHELL__.invoke('live_agent_send', { command: '{\"type\":\"ping\"}' })");
  // every phase of both votes: typing, confirming, the end screen, and after
  bool shot = false;
  const auto until = zunivo::e2e::Clock::now() + 4s;
  while (zunivo::e2e::Clock::now() < until) {
    for (const auto& o : textOffences(app)) offences.insert(o);
    if (!shot &&
        app.eval("main", "return document.querySelectorAll('#urna-left .digit-box').length === 4").get<bool>()) {
      app.snapshot("main", screenshots() / "stage-shell-extreme-typing.png");
      shot = true;
    }
  }
  EXPECT_TRUE(shot);
  EXPECT_EQ(text(app, "#board-left .pts"), "10,0 bi");
  EXPECT_EQ(text(app, "#board-right .pts"), "3000000");
  EXPECT_EQ(std::vector<std::string>(offences.begin(), offences.end()), std::vector<std::string>{});
}

TEST(Stage, AConnectedLiveTakesOverTheTestRoundAndCountsALiveGift) {
  // Three states, then (on each command) a gift, a gift of another room, a broken line.
  ScriptedAgent agent(
      "echo '{\"type\":\"state\",\"state\":\"validating\",\"account\":\"ana\"}'\n"
      "sleep 0.3\n"
      "echo '{\"type\":\"state\",\"state\":\"connecting\",\"account\":\"ana\",\"attempt\":1}'\n"
      "sleep 0.3\n" +
      stateLine("connected") + "read first\n" + giftLine("g-1", "Rosa", 2) +
      "echo '{\"type\":\"gift\",\"id\":\"g-2\",\"giftId\":null,\"name\":\"Rosa\",\"units\":1,\"viewer\":\"@outra\","
      "\"sessionId\":\"sess-7\",\"roomId\":\"room-1\",\"timestamp\":null,\"repeatEnd\":true}'\n"
      "read second\n"
      "echo 'isto nao e uma linha do agente'\n"
      "cat >/dev/null\n");

  App app({.env = kRenderer, .agent = agent.paths()});
  write(app.configDir() / "config.json", configText());
  app.reloadStage();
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
  app.waitFor("main", "document.getElementById('total-points').textContent === '1'", 4s);
  app.eval("main", "return await __ZUNIVO_SHELL__.invoke('live_agent_start')");
  app.waitFor("main", "document.getElementById('live-pill').className === 'pill live on'", 5s);
  EXPECT_EQ(text(app, "#live-pill"), "Ao vivo");
  EXPECT_EQ(text(app, "#mode-pill"), "Modo live");
  EXPECT_EQ(app.eval("main", "return document.getElementById('mode-pill').className"), "pill live-on");
  // the automatic start is due: the test round gives way and the live round starts at once
  app.waitFor("main", "document.getElementById('total-points').textContent === '0'", 3s);
  EXPECT_EQ(text(app, "#mode-note"), "Rodada de live");
  // simulated gifts pause while the round is a live one
  app.key("main", "2");
  app.waitFor("main", "!document.getElementById('config-notice').hidden", 3s);
  EXPECT_EQ(text(app, "#config-notice"),
            "Presentes simulados pausados: a rodada atual é de live. Desconecte no painel para voltar ao modo teste.");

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
  bool liveStart = false, acceptedLive = false, otherRoom = false, protocolError = false;
  for (const auto& e : log) {
    if (e["kind"] == "connection") ++connections;
    if (e["kind"] == "round" && e["test"] == false) liveStart = e["message"] == "rodada começou (01:00)";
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
  EXPECT_TRUE(liveStart);
  EXPECT_TRUE(acceptedLive);
  EXPECT_TRUE(otherRoom);
  EXPECT_TRUE(protocolError);
}

TEST(Stage, WithAutomaticStartOffTheTestRoundRunsOnAndTheVeilSaysWhyTheLiveWaits) {
  ScriptedAgent agent(stateLine("connected") + "read go\n" + giftLine("g-1", "Rosa", 2) + "cat >/dev/null\n");
  App app({.env = kRenderer, .agent = agent.paths()});
  std::string config = configText();
  config.replace(config.find("\"autoStart\":true"), 16, "\"autoStart\":false");
  write(app.configDir() / "config.json", config);
  app.reloadStage();
  app.waitFor("main", "document.getElementById('clock').textContent < '01:00'");
  app.key("main", "1");
  app.waitFor("main", "document.getElementById('total-points').textContent === '1'", 4s);

  app.eval("main", "return await __ZUNIVO_SHELL__.invoke('live_agent_start')");
  app.waitFor("main", "document.getElementById('live-pill').className === 'pill live on'", 5s);
  EXPECT_EQ(text(app, "#mode-note"), "Rodada de live · presentes da live na próxima rodada · R inicia");
  EXPECT_EQ(text(app, "#total-points"), "1");
  EXPECT_EQ(textOffences(app), std::vector<std::string>{});
  app.snapshot("main", screenshots() / "stage-shell-live-waits-for-r.png");

  // the test round ends and shows its winner; after the exposure the veil says the next round is manual
  app.waitFor("main", "!document.getElementById('winner-veil').classList.contains('hidden')", 70s);
  EXPECT_EQ(text(app, "#winner-title"), "22 venceu");
  EXPECT_EQ(text(app, "#winner-score"), "1 × 0");
  EXPECT_EQ(text(app, "#winner-waiting"), "");
  app.waitFor("main", "document.getElementById('winner-waiting').textContent !== ''", 6s);
  EXPECT_EQ(text(app, "#winner-waiting"), "Próxima rodada: início manual");
  app.waitFor("main", "document.getElementById('winner-portrait').complete", 2s);
  app.eval("main", "await new Promise((r) => setTimeout(r, 700)); return true");  // the arrival animation
  EXPECT_EQ(textOffences(app), std::vector<std::string>{});
  app.snapshot("main", screenshots() / "stage-shell-veil-waiting.png");

  // R starts the live round, and a live gift counts in it
  app.key("main", "r");
  app.waitFor("main", "document.getElementById('winner-veil').classList.contains('hidden')", 3s);
  EXPECT_EQ(text(app, "#mode-note"), "Rodada de live");
  app.eval("main", "return await __ZUNIVO_SHELL__.invoke('live_agent_send', { command: '{\"type\":\"ping\"}' })");
  app.waitFor("main", "document.querySelector('#board-right .pts').textContent === '2'", 5s);
}
