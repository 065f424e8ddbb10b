// The stage as a browser source in the real program: Chromium, as broadcasting software's browser, opens the
// address at the size of a live and shows the stage window's show, vote by vote; the address answers no one
// else, and a mirror that stops reading is let go.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/chromium_driver.h"
#include "tests/e2e_harness.h"

namespace fs = std::filesystem;
using nlohmann::json;
using zunivo::e2e::App;
using zunivo::e2e::Chromium;
using zunivo::e2e::js;

namespace {

const std::map<std::string, std::string> kEnv{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"ZUNIVO_MIRROR_PORT", "0"}};

fs::path screenshots() {
  const char* out = std::getenv("ZUNIVO_TEST_OUTPUT");
  const fs::path root = out && *out ? fs::path(out) : fs::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "test-output";
  const fs::path dir = (root / "screenshots").lexically_normal();
  fs::create_directories(dir);
  return dir;
}

std::string stageText(App& app, const std::string& selector) {
  return app.eval("main", "return document.querySelector(" + js(selector) + ").textContent").get<std::string>();
}

// Every text the two boards' feeds show, in order: each vote shows its own viewer there once.
const char* kRecordFeeds =
    "window.__feeds = [];"
    "for (const side of ['left', 'right']) {"
    "  const board = document.getElementById('board-' + side);"
    "  let last = '';"
    "  new MutationObserver(() => {"
    "    const feed = board.querySelector('.feed');"
    "    const text = feed ? feed.textContent : '';"
    "    if (text && text !== last) window.__feeds.push(side + ' ' + text);"
    "    last = text;"
    "  }).observe(board, { childList: true, characterData: true, subtree: true });"
    "}"
    "return true";

// The parts of the score both must show alike.
const char* kScore =
    "return ['#total-points', '#total-diff', '#ahead-cell', '#board-left .pts', '#board-right .pts',"
    "  '#board-left .meta', '#board-right .meta', '#mode-pill', '#config-notice']"
    "  .map((s) => document.querySelector(s).textContent)";

int connect_from(int port, const char* source, int receive_buffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  timeval limit{10, 0};  // a deadline for a failing test only
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

std::string ask(int port, const std::string& request, const char* source = "127.0.0.1") {
  const int fd = connect_from(port, source);
  EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

json mirrorStatus(App& app) { return app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('mirror_status')"); }

void startWithConfig(App& app) {
  // a one-minute test round whose result stays up; the out-of-range volume gives the stage a notice
  // and the left box shows an imported image
  fs::create_directories(app.dataDir() / "assets");
  fs::copy_file(fs::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "web" / "assets" / "portrait-13.png",
                app.dataDir() / "assets" / "caixa.png");
  std::ofstream(app.configDir() / "config.json")
      << R"({"version":1,"round":{"durationMs":60000,"autoStart":true,"autoRestart":false,"winnerExposureMs":3000},
            "urns":{"left":{"label":"Azul","color":"#55b7ff","sequence":"22","imagePath":"caixa.png"},
                    "right":{"label":"Vermelho","color":"#ff6872","sequence":"13","imagePath":""}},
            "audio":{"muted":true,"volume":7,"sounds":[]}})";
  app.reloadStage("!document.getElementById('config-notice').hidden");
}

// A port held by another program for as long as the returned socket stays open.
int holdPort(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  socklen_t size = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  *port = ntohs(at.sin_port);
  return fd;
}

std::string panelText(App& app, const std::string& selector) {
  return app.eval("panel", "return document.querySelector(" + js(selector) + ").textContent").get<std::string>();
}

void changePort(App& app, const std::string& port) {
  app.eval("panel", "const input = document.getElementById('mirror-port'); input.value = " + js(port) +
                        "; document.getElementById('mirror-status').textContent = '';"
                        "document.getElementById('mirror-port-save').click(); return true");
  app.waitFor("panel", "document.getElementById('mirror-status').textContent !== ''");
}

// A tenth of a second of a tone as 16-bit mono PCM: a file every browser decodes.
void writeWav(const fs::path& path) {
  const std::uint32_t rate = 48000, samples = rate / 10, bytes = samples * 2;
  std::string wav = "RIFF";
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(36 + bytes, 4);
  wav += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  wav += "data";
  put(bytes, 4);
  for (std::uint32_t i = 0; i < samples; ++i) put(static_cast<std::uint16_t>(i % 48 < 24 ? 4000 : -4000), 2);
  std::ofstream(path, std::ios::binary) << wav;
}

// Every sound the page's one audio engine is asked for: imported files by address, with how each ended, and
// the built-in chord.
const char* kCountSounds =
    "const { urnaAudio } = await import('/js/urnaSound.mjs');"
    "window.__files = []; window.__chords = 0;"
    "const playBuffer = urnaAudio.playBuffer, sound = urnaAudio.sound;"
    "urnaAudio.playBuffer = (s) => {"
    "  const entry = { path: new URL(s.url, location.href).pathname, end: '' };"
    "  window.__files.push(entry);"
    "  return playBuffer(s).then((v) => { entry.end = 'tocou'; return v; },"
    "    (error) => { entry.end = String(error); throw error; });"
    "};"
    "urnaAudio.sound = (tones) => { window.__chords += 1; return sound(tones); };"
    "return true";

}  // namespace

TEST(Mirror, ChromiumAtTheSizeOfALiveShowsTheStageVoteByVoteWithItsNoticeAndWinner) {
  App app({.env = kEnv});
  startWithConfig(app);
  const json status = mirrorStatus(app);
  ASSERT_TRUE(status["address"].is_string()) << status.dump();
  EXPECT_EQ(status["mirrors"], 0);
  EXPECT_EQ(status["error"], "");
  const std::string address = status["address"];
  EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(status["port"].get<int>()) + "/palco");

  Chromium chromium;
  EXPECT_EQ(chromium.call({{"cmd", "open"}, {"name", "obs"}, {"url", address}, {"width", 1080}, {"height", 1920}})
                .at("status"),
            200);
  // a mirror's first picture: the stage learns someone watches and sends the whole show
  chromium.waitFor("obs", "document.querySelector('#board-left .num')?.textContent === '22'");
  EXPECT_EQ(mirrorStatus(app)["mirrors"], 1);
  chromium.waitFor("obs", "!document.getElementById('config-notice').hidden");
  const std::string notice = stageText(app, "#config-notice");
  EXPECT_TRUE(notice.starts_with("Configuração ajustada")) << notice;
  EXPECT_EQ(chromium.text("obs", "#config-notice"), notice);
  EXPECT_EQ(chromium.text("obs", "#mode-pill"), "Modo teste");
  // the imported image, from the program's own server
  chromium.waitFor("obs", "document.querySelector('#board-left .urna-emblem')?.naturalWidth === 512");
  EXPECT_EQ(
      chromium.call({{"cmd", "eval"},
                     {"name", "obs"},
                     {"body", "return new URL(document.querySelector('#board-left .urna-emblem').src).pathname"}}),
      "/palco/arquivos" + (app.dataDir() / "assets" / "caixa.png").string());

  app.eval("main", kRecordFeeds);
  chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", kRecordFeeds}});
  // five simulated gifts on both boxes, typed as the streamer types them
  for (const char* key : {"1", "2", "1", "3", "4"}) app.key("main", key);
  // white rose, rose, white rose, three roses, three white roses: 5 × 4 once every vote is typed
  const std::string idle = "document.querySelectorAll('.urna[data-phase=\"idle\"]').length === 2";
  app.waitFor("main", "window.__feeds.length === 5 && " + idle, 30s);
  EXPECT_EQ(stageText(app, "#total-points"), "9");
  chromium.waitFor("obs", "document.getElementById('total-points').textContent === '9' && " + idle);
  const json stageFeeds = app.eval("main", "return window.__feeds");
  EXPECT_EQ(chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", "return window.__feeds"}}), stageFeeds);
  // the clock is the one part that moves on its own: both are read in one second of the stage
  app.waitFor("main", "document.getElementById('clock').textContent !== '01:00'");
  const std::string clock = stageText(app, "#clock");
  chromium.waitFor("obs", "document.getElementById('clock').textContent === " + js(clock));
  EXPECT_EQ(chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", kScore}}), app.eval("main", kScore));

  // sharp at the live's size: the mirror drawn by the browser at 1080 × 1920, the window scaled up to it
  const fs::path shots = screenshots();
  app.snapshot("main", shots / "mirror-window-430.png");
  chromium.call({{"cmd", "upscale"},
                 {"from", (shots / "mirror-window-430.png").string()},
                 {"to", (shots / "mirror-window-upscaled.png").string()},
                 {"width", 1080},
                 {"height", 1920}});
  chromium.call({{"cmd", "shot"}, {"name", "obs"}, {"path", (shots / "mirror-obs-1080x1920.png").string()}});

  // the transparent background: the stage's corner shows what is behind the source
  chromium.call({{"cmd", "open"},
                 {"name", "camera"},
                 {"url", address + "?fundo=transparente"},
                 {"width", 1080},
                 {"height", 1920}});
  chromium.waitFor("camera", "document.getElementById('total-points')?.textContent === '9'");
  EXPECT_EQ(mirrorStatus(app)["mirrors"], 2);
  chromium.call({{"cmd", "shot"},
                 {"name", "camera"},
                 {"path", (shots / "mirror-obs-transparent.png").string()},
                 {"omitBackground", true}});
  chromium.call({{"cmd", "shot"},
                 {"name", "obs"},
                 {"path", (shots / "mirror-obs-opaque.png").string()},
                 {"omitBackground", true}});
  for (const auto& [x, y] : {std::pair{4, 1916}, std::pair{1076, 1100}}) {
    const json clear = chromium.call(
        {{"cmd", "pixel"}, {"path", (shots / "mirror-obs-transparent.png").string()}, {"x", x}, {"y", y}});
    const json opaque =
        chromium.call({{"cmd", "pixel"}, {"path", (shots / "mirror-obs-opaque.png").string()}, {"x", x}, {"y", y}});
    EXPECT_EQ(clear[3], 0) << x << "," << y << " " << clear.dump();
    EXPECT_EQ(opaque[3], 255) << x << "," << y << " " << opaque.dump();
  }
  chromium.call({{"cmd", "close"}, {"name", "camera"}});

  // the round's end: the winner veil in both, with the same result
  app.waitFor("main", "!document.getElementById('winner-veil').classList.contains('hidden')", 70s);
  chromium.waitFor("obs", "!document.getElementById('winner-veil').classList.contains('hidden')");
  for (const char* part : {"#winner-title", "#winner-score", "#winner-share"}) {
    EXPECT_EQ(chromium.text("obs", part), stageText(app, part)) << part;
  }
  EXPECT_EQ(chromium.text("obs", "#winner-title"), "22 venceu");
  EXPECT_EQ(chromium.text("obs", "#winner-score"), "5 × 4");
  app.snapshot("main", shots / "mirror-window-veil-430.png");
  chromium.call({{"cmd", "shot"}, {"name", "obs"}, {"path", (shots / "mirror-obs-veil.png").string()}});

  EXPECT_EQ(chromium.call({{"cmd", "errors"}, {"name", "obs"}}), json::array());

  // the mirror reconnects by itself and repaints the current state at once: the address moves away and back
  int away = 0;
  close(holdPort(&away));
  changePort(app, std::to_string(away));
  EXPECT_EQ(mirrorStatus(app)["mirrors"], 0);
  chromium.call({{"cmd", "eval"},
                 {"name", "obs"},
                 {"body", "document.getElementById('winner-title').textContent = 'antigo'; return true"}});
  changePort(app, std::to_string(status["port"].get<int>()));
  app.waitFor("panel", "document.getElementById('mirror-status').textContent === '1 espelho conectado'", 10s);
  chromium.waitFor("obs", "document.getElementById('winner-title').textContent === '22 venceu'");
  // the browser reports the cut stream and the refused retries, and nothing else went wrong
  for (const auto& error : chromium.call({{"cmd", "errors"}, {"name", "obs"}})) {
    const std::string text = error;
    EXPECT_TRUE(text.find("net::ERR_CONNECTION_RESET") != std::string::npos ||
                text.find("net::ERR_CONNECTION_REFUSED") != std::string::npos)
        << text;
  }
}

TEST(Mirror, WithSoundTheMirrorPlaysTheImportedSoundWhereTheStagePlaysIt) {
  App app({.env = kEnv});
  fs::create_directories(app.dataDir() / "assets");
  writeWav(app.dataDir() / "assets" / "viva.wav");
  const auto rule = [](const char* id, const char* name, const char* urna, const char* sound) {
    return std::string(R"({"id":")") + id + R"(","names":[")" + name + R"("],"urna":")" + urna +
           R"(","pointsPerUnit":1,"enabled":true,"comboMode":"batch","animation":"sem-mao","effect":"brilho",)" +
           R"("sound":")" + sound + R"(","soundVolume":1})";
  };
  // the white rose plays the imported file, the rose the built-in chord
  std::ofstream(app.configDir() / "config.json")
      << R"({"version":1,"round":{"durationMs":60000,"autoStart":true,"autoRestart":false,"winnerExposureMs":3000},
            "audio":{"muted":false,"volume":1,"sounds":["viva.wav"]},"rules":[)" +
             rule("branca", "rosa branca", "left", "viva.wav") + "," + rule("rosa", "rosa", "right", "default") + "]}";
  app.reloadStage();
  const std::string address = mirrorStatus(app)["address"];

  Chromium chromium;
  // one source with sound, one without
  for (const auto& [name, query] : {std::pair{"obs", "?som=1"}, std::pair{"quiet", ""}}) {
    chromium.call({{"cmd", "open"}, {"name", name}, {"url", address + query}, {"width", 540}, {"height", 960}});
    chromium.waitFor(name, "document.querySelector('#board-left .num') !== null");
    chromium.call({{"cmd", "eval"}, {"name", name}, {"body", kCountSounds}});
  }
  app.key("main", "1");
  app.key("main", "2");
  const std::string shown =
      "document.getElementById('total-points').textContent === '2' && "
      "document.querySelectorAll('.urna[data-phase=\"idle\"]').length === 2";
  app.waitFor("main", shown, 30s);
  // the file's play has ended, so a failed one would already have fallen back to the chord
  chromium.waitFor("obs", shown + " && window.__files.length === 1 && window.__files[0].end !== ''");
  const json files = chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", "return window.__files"}});
  const json played = {{"path", "/palco/arquivos" + (app.dataDir() / "assets" / "viva.wav").string()},
                       {"end", "tocou"}};
  EXPECT_EQ(files, json::array({played}));
  EXPECT_EQ(chromium.call({{"cmd", "eval"}, {"name", "obs"}, {"body", "return window.__chords"}}), 1);
  chromium.waitFor("quiet", shown);
  EXPECT_EQ(chromium.call({{"cmd", "eval"}, {"name", "quiet"}, {"body", "return [window.__files, window.__chords]"}}),
            json::parse(R"([[], 0])"));
  EXPECT_EQ(chromium.call({{"cmd", "errors"}, {"name", "obs"}}), json::array());
}

TEST(Mirror, AnswersOnlyThisComputerAndLetsGoOfAMirrorThatStopsReading) {
  App app({.env = kEnv});
  const int port = mirrorStatus(app)["port"];
  const std::string p = std::to_string(port);
  EXPECT_EQ(ask(port, "GET /palco HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n"), "HTTP/1.1 200 OK");
  EXPECT_EQ(ask(port, "GET /palco HTTP/1.1\r\nHost: rebind.example:" + p + "\r\n\r\n"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(ask(port, "POST /palco/eventos HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 2\r\n\r\n{}"),
            "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(ask(port, "GET /palco HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", "127.0.0.9"),
            "HTTP/1.1 403 Forbidden");
  // of the data folder, only the imported images and sounds
  fs::create_directories(app.dataDir() / "exports");
  std::ofstream(app.dataDir() / "exports" / "registro.txt") << "@viewer";
  fs::create_directories(app.dataDir() / "assets");
  std::ofstream(app.dataDir() / "assets" / "som.wav") << "RIFF";
  const std::string files = "/palco/arquivos" + app.dataDir().string();
  EXPECT_EQ(ask(port, "GET " + files + "/assets/som.wav HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n"),
            "HTTP/1.1 200 OK");
  for (const std::string& path :
       {files + "/exports/registro.txt", files + "/assets/../exports/registro.txt",
        files + "/assets/%2e%2e/exports/registro.txt", std::string("/palco/arquivos/etc/passwd")}) {
    EXPECT_EQ(ask(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n"), "HTTP/1.1 404 Not Found")
        << path;
  }
  // only the stage publishes what the mirrors show
  EXPECT_THROW(app.eval("panel", "return await __ZUNIVO_SHELL__.invoke('mirror_publish', { state: '{}' })"),
               std::runtime_error);

  // a mirror that never reads: the stage's states pile up for it until it is dropped
  app.eval("panel",
           "window.__mirrors = null;"
           "await __ZUNIVO_SHELL__.listen('mirror:status', (e) => { window.__mirrors = e.payload.mirrors; });"
           "return true");
  const int slow = connect_from(port, "127.0.0.1", 4096);
  const std::string events = "GET /palco/eventos HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n";
  ASSERT_EQ(send(slow, events.data(), events.size(), MSG_NOSIGNAL), static_cast<ssize_t>(events.size()));
  app.waitFor("panel", "window.__mirrors === 1");
  // 64 KiB states from the stage's own channel: far more than a mirror may have waiting
  const json sent = app.eval("main",
                             "const state = JSON.stringify({ pad: 'x'.repeat(65536) });"
                             "let n = 0;"
                             "while ((await __ZUNIVO_SHELL__.invoke('mirror_status')).mirrors > 0 && n < 400) {"
                             "  await __ZUNIVO_SHELL__.invoke('mirror_publish', { state }); n += 1;"
                             "}"
                             "return n",
                             60s);
  EXPECT_LT(sent.get<int>(), 400) << "never dropped";
  EXPECT_GT(sent.get<int>(), 1);
  EXPECT_EQ(mirrorStatus(app)["mirrors"], 0);
  app.waitFor("panel", "window.__mirrors === 0");
  // its connection is over: reading gives the little the kernel held, then the end
  std::string rest;
  char buffer[65536];
  ssize_t n;
  while ((n = recv(slow, buffer, sizeof buffer, 0)) > 0) rest.append(buffer, static_cast<std::size_t>(n));
  EXPECT_LT(rest.size(), static_cast<std::size_t>(sent.get<int>()) * 65536);
  close(slow);
  EXPECT_EQ(ask(port, "GET /palco HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n"), "HTTP/1.1 200 OK");
}

TEST(Mirror, TheGeneralTabShowsTheAddressAndSaysWhyAPortCannotBeUsed) {
  App app({.env = kEnv});
  const json status = mirrorStatus(app);
  const std::string address = status["address"];
  app.waitFor("panel", "document.getElementById('mirror-address').value === " + js(address));
  EXPECT_EQ(panelText(app, "#mirror-copy"), "Copiar endereço");
  EXPECT_EQ(panelText(app, ".mirror-howto"), "No OBS: Fonte → Navegador, largura 1080, altura 1920");
  EXPECT_EQ(panelText(app, "#mirror-status"), "Nenhum espelho conectado agora");

  struct Case {
    std::string typed, message;
  };
  int taken = 0;
  const int holder = holdPort(&taken);
  const std::vector<Case> refused = {
      {"abc", "Porta inválida: \"abc\"; use um número de 1024 a 65535"},
      {"80", "Porta inválida: \"80\"; use um número de 1024 a 65535"},
      {"70000", "Porta inválida: \"70000\"; use um número de 1024 a 65535"},
      {std::to_string(taken), "A porta " + std::to_string(taken) +
                                  " já está em uso por outro programa: escolha outra porta para o palco no OBS"},
  };
  for (const auto& c : refused) {
    changePort(app, c.typed);
    EXPECT_EQ(panelText(app, "#mirror-status"), c.message) << c.typed;
    EXPECT_TRUE(
        app.eval("panel", "return document.getElementById('mirror-status').classList.contains('error')").get<bool>());
    // the address already pasted into the broadcasting software keeps working
    EXPECT_EQ(mirrorStatus(app)["address"], address) << c.typed;
  }
  EXPECT_EQ(ask(status["port"],
                "GET /palco HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(status["port"].get<int>()) + "\r\n\r\n"),
            "HTTP/1.1 200 OK");
  EXPECT_FALSE(fs::exists(app.configDir() / "palco-obs-porta"));

  // a free port: the stage moves there, the panel shows the new address, and the choice is kept
  close(holder);  // the port the other program held is free now
  changePort(app, std::to_string(taken));
  const std::string moved = "http://127.0.0.1:" + std::to_string(taken) + "/palco";
  EXPECT_EQ(mirrorStatus(app)["address"], moved);
  app.waitFor("panel", "document.getElementById('mirror-address').value === " + js(moved));
  EXPECT_EQ(ask(taken, "GET /palco HTTP/1.1\r\nHost: localhost:" + std::to_string(taken) + "\r\n\r\n"),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(zunivo::e2e::readFile(app.configDir() / "palco-obs-porta"), std::to_string(taken) + "\n");
}
