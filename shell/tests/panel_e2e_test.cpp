// The control panel in the real shell, with the stage window beside it: every save reaches config.json and
// the stage, imports land in the app-data folder, the live session talks to a scripted agent.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "tests/e2e_harness.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zunivo::e2e::App;
using zunivo::e2e::js;
using zunivo::e2e::readFile;
using zunivo::e2e::Options;
using namespace std::chrono_literals;

// Small DOM helpers installed in the panel page; every panel action below goes through real controls.
const char* kPanelHelpers = R"JS(
window.T = {
  q: (s) => { const e = document.querySelector(s); if (!e) throw new Error('no element ' + s); return e; },
  text: (s) => T.q(s).textContent,
  set(s, value) {
    const e = T.q(s);
    e.value = value;
    e.dispatchEvent(new Event('input', { bubbles: true }));
    e.dispatchEvent(new Event('change', { bubbles: true }));
  },
  click: (s) => { T.q(s).click(); },
  tab: (name) => { T.click('.tabs [data-tab="' + name + '"]'); },
  rowButton(list, text, label) {
    const row = [...document.querySelectorAll(list + ' li')].find((li) => li.textContent.includes(text));
    if (!row) throw new Error('no row ' + text + ' in ' + list);
    [...row.querySelectorAll('button')].find((b) => b.textContent === label).click();
  },
  // Puts files into a file input exactly as a chooser would, then announces the change.
  choose(s, files) {
    const transfer = new DataTransfer();
    for (const f of files) transfer.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.type || '' }));
    const input = T.q(s);
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  },
  // A short sine tone as a WAV file.
  wav(ms = 200) {
    const rate = 8000, samples = Math.round(rate * ms / 1000), view = new DataView(new ArrayBuffer(44 + samples * 2));
    const put = (o, s) => { for (let i = 0; i < s.length; i++) view.setUint8(o + i, s.charCodeAt(i)); };
    put(0, 'RIFF'); view.setUint32(4, 36 + samples * 2, true); put(8, 'WAVE'); put(12, 'fmt ');
    view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
    view.setUint32(24, rate, true); view.setUint32(28, rate * 2, true); view.setUint16(32, 2, true);
    view.setUint16(34, 16, true); put(36, 'data'); view.setUint32(40, samples * 2, true);
    for (let i = 0; i < samples; i++) view.setInt16(44 + i * 2, Math.round(8000 * Math.sin(i / 4)), true);
    return [...new Uint8Array(view.buffer)];
  },
};
return true;
)JS";

// Screenshots go under ZUNIVO_TEST_OUTPUT when it is set and non-empty, otherwise under
// test-output in the build's binary folder. The screenshots subfolder is created on every call, so
// each snapshot path already has its parent.
fs::path outputDir() {
  const char* out = std::getenv("ZUNIVO_TEST_OUTPUT");
  fs::path dir = out && *out ? fs::path(out) : fs::path(ZUNIVO_TEST_BINARY_DIR) / "test-output";
  dir /= "screenshots";
  fs::create_directories(dir);
  return dir;
}

fs::path scratchDir(const std::string& name) {
  std::random_device random;
  // The random suffix keeps repeated or parallel runs from sharing a folder; the tests remove
  // their own with remove_all when they finish.
  fs::path dir = fs::temp_directory_path() / ("zunivo-panel-" + name + "-" + std::to_string(random()));
  fs::create_directories(dir);
  return dir;
}

// Parses with exceptions, so a missing or half-written file makes the test fail at once. Use it
// only after the panel has reported the save; waitForConfig is the tolerant form.
json storedConfig(App& app) { return json::parse(readFile(app.configDir() / "config.json")); }

// Saves that follow an agent's answer are not awaited by any control: poll the file.
json waitForConfig(App& app, const std::function<bool(const json&)>& wanted) {
  // The non-throwing parse makes a file caught mid-write count as "not yet". 200 tries 50 ms apart
  // give about 10 s, after which the last parse is returned, possibly discarded, for the caller's
  // assertion to reject.
  json config;
  for (int i = 0; i < 200; ++i) {
    const std::string text = readFile(app.configDir() / "config.json");
    config = json::parse(text, nullptr, false);
    if (!config.is_discarded() && wanted(config)) return config;
    std::this_thread::sleep_for(50ms);
  }
  return config;
}

// Both pages up and the panel's tabs wired.
void ready(App& app) {
  // The panel sets dataset.ready once its tabs are wired, and the stage counts as up once its
  // clock shows text. The helpers go in last, so T exists on the loaded panel document.
  app.waitFor("panel", "document.documentElement.dataset.ready === 'true'", 30s);
  app.waitFor("main", "document.getElementById('clock') && document.getElementById('clock').textContent !== ''", 30s);
  app.eval("panel", kPanelHelpers);
}

std::string panelText(App& app, const std::string& selector) {
  // T.q throws when nothing matches, so a wrong selector breaks the script instead of reading an
  // empty text.
  return app.eval("panel", "return T.text(" + js(selector) + ");").get<std::string>();
}

// A real PNG on disk: a round emblem, drawn here so the test owns its fixture.
fs::path writeEmblem(const fs::path& dir, const std::string& name) {
  // The 96-pixel size matters later: the stage and panel waits check naturalWidth === 96 to know
  // this very image was decoded.
  constexpr int kSize = 96;
  std::vector<guchar> pixels(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      guchar* p = &pixels[(y * kSize + x) * 4];
      const int dx = x - kSize / 2, dy = y - kSize / 2;
      // Inside means within radius 44 (96/2 − 4) of the centre. For example, (48,48) gives 0 <
      // 1936 and is inside, while (0,0) gives 48² + 48² = 4608 and stays transparent.
      const bool inside = dx * dx + dy * dy < (kSize / 2 - 4) * (kSize / 2 - 4);
      p[0] = inside ? 0x2f : 0;
      // Only the green channel depends on the row, so the top half of the disc differs from the
      // bottom half and a flipped or cropped image would show.
      p[1] = inside ? (y < kSize / 2 ? 0xbf : 0x7a) : 0;
      p[2] = inside ? 0x4a : 0;
      p[3] = inside ? 0xff : 0;
    }
  }
  // g_bytes_new copies the pixels, and the texture holds its own reference. Both references are
  // dropped once the PNG is written, so nothing outlives this call.
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkTexture* texture = gdk_memory_texture_new(kSize, kSize, GDK_MEMORY_R8G8B8A8, bytes, kSize * 4);
  const fs::path path = dir / name;
  // EXPECT rather than ASSERT: a failed write is reported, and the path is still returned for the
  // caller's reads.
  EXPECT_TRUE(gdk_texture_save_to_png(texture, path.c_str()));
  g_object_unref(texture);
  g_bytes_unref(bytes);
  return path;
}

// Turns file bytes into a JSON array of 0–255 numbers for splicing into T.choose calls. Iterating
// as unsigned char keeps bytes above 127 positive instead of negative.
std::string byteList(const std::string& bytes) {
  json list = json::array();
  for (unsigned char c : bytes) list.push_back(c);
  return list.dump();
}

std::vector<std::string> assetFiles(App& app) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload turns a missing assets folder into an empty list instead of an
  // exception. Sorting makes comparisons independent of directory order.
  for (const auto& entry : fs::directory_iterator(app.dataDir() / "assets", ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void showPanel(App& app) {
  // Opens the window through the shell's own panel_open command, then waits until the page itself
  // reports it is visible.
  app.eval("panel", "await window.__ZUNIVO_SHELL__.invoke('panel_open'); return true;");
  app.waitFor("panel", "document.visibilityState === 'visible'");
}

// Opens a tab and waits until it has been painted.
void paintTab(App& app, const std::string& tab) {
  // The first animation frame fires before the new tab is painted and the nested one after it, so
  // a snapshot taken next shows the selected tab.
  app.eval("panel", "T.tab(" + js(tab) + "); await new Promise((r) => requestAnimationFrame(() => "
                    "requestAnimationFrame(r))); return true;");
}

// Every tab, the whole page of each (not only what the window shows).
void snapshotTabs(App& app, const std::string& prefix) {
  // The window is shown first, since a hidden one lays out its pages at width 0. Each tab is then
  // written to prefix-tab.png.
  showPanel(app);
  for (const char* tab : {"geral", "conexao", "presentes", "urnas", "audio", "registro"}) {
    paintTab(app, tab);
    app.snapshot("panel", outputDir() / (prefix + "-" + tab + ".png"), true);
  }
}

TEST(PanelE2E, GeneralGiftsAndLogDriveTheStage) {
  App app;
  ready(app);
  // Before any save, the status only names where config.json will live.
  EXPECT_EQ(panelText(app, "#storage-status"), "config.json no diretório de dados do app");

  // Brazilian typing: a decimal comma is read as meant.
  app.eval("panel", "T.set('#duration-minutes', '1,5'); T.q('#geral-form').requestSubmit(); return true;");
  // The "Salvo às" prefix appears only after the save has finished, so reading config.json right
  // after is safe.
  app.waitFor("panel", "T.text('#storage-status').startsWith('Salvo às')");
  // A decimal comma is accepted: 1,5 minutes × 60000 = 90000 ms. The field keeps showing what was
  // typed.
  EXPECT_EQ(storedConfig(app)["round"]["durationMs"], 90000);
  EXPECT_EQ(app.eval("panel", "return T.q('#duration-minutes').value;"), "1,5");

  // General: a new duration is stored and the running round keeps its own.
  app.eval("panel", R"JS(
    T.set('#duration-minutes', '2'); T.set('#winner-seconds', '5'); T.set('#account', '@Ana.Souza');
    T.q('#geral-form').requestSubmit(); return true;)JS");
  app.waitFor("panel", "T.text('#storage-status').startsWith('Salvo às')");
  json config = storedConfig(app);
  // 2 minutes becomes 120000 ms and 5 seconds becomes 5000 ms. The account is stored without its
  // leading @, with the case unchanged.
  EXPECT_EQ(config["round"]["durationMs"], 120000);
  EXPECT_EQ(config["round"]["winnerExposureMs"], 5000);
  EXPECT_EQ(config["account"], "Ana.Souza");
  // A valid save leaves the issues list empty.
  EXPECT_EQ(app.eval("panel", "return document.querySelectorAll('#issues li').length;"), 0);
  // The clock still reads 06 or 07 minutes, so the save did not restart the running round. After
  // the r key the new round runs at the stored 2 minutes, so the clock shows 01 or 02.
  EXPECT_TRUE(app.eval("main", "return /^0[67]:/.test(document.getElementById('clock').textContent);").get<bool>());
  app.key("main", "r");
  app.waitFor("main", "/^0[12]:/.test(document.getElementById('clock').textContent)", 30s);

  // Gifts: "rosa" now votes 5 points on the left; the test touches nothing on the stage.
  app.eval("panel", R"JS(
    T.tab('presentes');
    const row = [...document.querySelectorAll('#rules-list li')].find((li) => li.querySelector('.rule-name').textContent === 'rosa');
    [...row.querySelectorAll('button')].find((b) => b.textContent === 'Editar').click();
    T.set('#rule-urna', 'left'); T.set('#rule-points', '5'); T.click('#rule-save'); return true;)JS");
  app.waitFor("panel", "T.text('#rule-status') === 'rosa salvo; vale a partir do próximo presente aceito'");
  app.eval("panel", "T.click('#rule-test'); return true;");
  // The test button only previews the rule: the stage total must still be 0 after a short pause.
  EXPECT_EQ(panelText(app, "#rule-status"),
            "teste: +5 na urna esquerda (5 por unidade) · nada foi enviado à rodada");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app.eval("main", "return document.getElementById('total-points').textContent;"), "0");

  app.key("main", "2");  // a simulated "Rosa"
  // With the edited rule, one simulated gift gives 5 points, all on the left board.
  app.waitFor("main", "document.getElementById('total-points').textContent === '5'", 15s);
  EXPECT_EQ(app.eval("main", "return document.querySelector('#board-left .pts').textContent;"), "5");

  app.eval("panel", R"JS(
    const row = [...document.querySelectorAll('#rules-list li')].find((li) => li.querySelector('.rule-name').textContent === 'rosa');
    [...row.querySelectorAll('button')].find((b) => b.textContent === 'Remover').click(); return true;)JS");
  app.waitFor("panel", "T.text('#rule-status') === 'regra de rosa removida'");
  // Removing rosa leaves one rule in the stored document.
  EXPECT_EQ(storedConfig(app)["rules"].size(), 1u);
  app.key("main", "2");  // no rule any more: refused as an unknown gift

  // Log: the stage's entries arrive in the mirror, filter by level, reconcile and export.
  app.eval("panel", "T.tab('registro'); return true;");
  // The mirror shows both the refused unknown gift and the one accepted earlier, each with the
  // stage's own wording.
  app.waitFor("panel", "T.text('#log-list').includes('presente não pontuou: unknown-gift')");
  EXPECT_TRUE(app.eval("panel", "return T.text('#log-list').includes("
                                "'presente aceito: +5 pts na urna left · @@teste1 · 1 un. · +5 pts · urna esquerda');")
                  .get<bool>());
  app.eval("panel", "T.set('#log-level', 'warn'); return true;");
  const json levels = app.eval("panel", "return [...document.querySelectorAll('#log-list .log-level')].map((e) => e.textContent);");
  // Guards the loop below: with no entries at all, it would pass without checking anything.
  ASSERT_FALSE(levels.empty());
  for (const auto& level : levels) EXPECT_EQ(level, "WARN");
  // Back to every level, then a manual refresh; the reconciliation line compares the log's points
  // with the board's, here 5 against 5.
  app.eval("panel", "T.set('#log-level', 'all'); T.click('#log-refresh'); return true;");
  // The mount's own request may already have painted an older reconciliation: wait for the fresh one.
  const std::string reconciled =
      "Conferência do placar: 5 pts no registro × 5 no placar · confere (1 presentes na rodada atual)";
  app.waitFor("panel", "T.text('#log-reconcile') === " + js(reconciled));
  EXPECT_EQ(panelText(app, "#storage-status"), "registro atualizado");

  app.eval("panel", "T.click('#log-export'); return true;");
  app.waitFor("panel", "T.text('#storage-status').startsWith('registro salvo em ')");
  // The export path is read back from the status, after its fixed prefix.
  const std::string path = panelText(app, "#storage-status").substr(std::string("registro salvo em ").size());
  // The file must sit in the exports folder of the app data and be named starting with registro-.
  EXPECT_EQ(fs::path(path).parent_path(), app.dataDir() / "exports");
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("registro-"));
  const std::string exported = readFile(path);
  // The same text, made by exportLog from a fresh snapshot of the stage's log at the file's own time.
  const json expected = app.eval("panel", R"JS(
    const { exportLog } = await import('./js/liveLog.mjs');
    const shell = window.__ZUNIVO_SHELL__;
    const entries = await new Promise(async (resolve) => {
      const stop = await shell.listen('log:snapshot', (event) => { stop(); resolve(event.payload.entries); });
      shell.emit('log:request', null);
    });
    const now = Date.parse()JS" + js(exported.substr(exported.find("exportado em ") + 13, 24)) + R"JS();
    return exportLog(entries, { now });)JS");
  EXPECT_EQ(exported, expected.get<std::string>());

  snapshotTabs(app, "panel-shell");
  app.snapshot("main", outputDir() / "panel-shell-stage.png");
}

TEST(PanelE2E, BallotBoxImageReachesTheStageAndBadFilesAreRefused) {
  App app;
  ready(app);
  const fs::path scratch = scratchDir("images");
  // The space in the file name shows that stored names are slugged: the stored name must end in
  // -escudo-azul.png and start with urna-left-.
  const std::string png = readFile(writeEmblem(scratch, "escudo azul.png"));

  // The label is typed but not saved; importing the image must store it with the image.
  app.eval("panel", "T.tab('urnas'); T.set('#urna-left-label', 'Time Norte'); T.choose('#urna-left-image', [{ name: "
                    "'escudo azul.png', type: 'image/png', bytes: " + byteList(png) + " }]); return true;");
  app.waitFor("panel", "T.text('#urnas-status').includes('importado')");
  const json left = storedConfig(app)["urns"]["left"];
  const std::string stored = left["imagePath"];
  EXPECT_TRUE(stored.starts_with("urna-left-")) << stored;
  EXPECT_TRUE(stored.ends_with("-escudo-azul.png")) << stored;
  EXPECT_EQ(left["label"], "Time Norte");  // the unsaved label went with the image
  EXPECT_EQ(panelText(app, "#urnas-status"), stored + " importado (pronto para exibir) · aplicado na próxima rodada");
  // The copy in assets must match the source PNG byte for byte.
  EXPECT_EQ(readFile(app.dataDir() / "assets" / stored), png);
  // The stage emblem must be visible, fully loaded and 96 pixels wide, which shows this file was
  // decoded and not just referenced.
  app.waitFor("main", "(() => { const i = document.querySelector('#board-left .urna-emblem');"
                      " return i && !i.hidden && i.complete && i.naturalWidth === 96; })()", 30s);
  app.waitFor("panel", "(() => { const t = document.querySelector('#urna-left-preview .urna-thumb'); return t && t.complete && t.naturalWidth === 96; })()");
  app.snapshot("main", outputDir() / "panel-shell-stage-emblem.png");
  showPanel(app);
  paintTab(app, "urnas");
  app.snapshot("panel", outputDir() / "panel-shell-urnas-emblem.png", true);
  // Our own words on the file picker, never the engine's; a finished import leaves it empty again.
  EXPECT_EQ(panelText(app, "#urna-left-image + .file-picker"), "Escolher imagemnenhum arquivo escolhido");
  EXPECT_EQ(app.eval("panel", "return getComputedStyle(T.q('#urna-left-image')).opacity;"), "0");

  // Refused files: the validator's message, nothing copied, the document untouched.
  const std::string before = readFile(app.configDir() / "config.json");
  const auto files = assetFiles(app);
  // Each case holds a file literal spliced into T.choose and a piece of the expected status. The
  // oversized case is 9 × 1024 × 1024 bytes, and only "9 MB" is checked in its message.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{ name: 'logo.gif', bytes: [71, 73, 70] }", "formato esperado png, jpg, jpeg, webp; recebido \".gif\""},
      {"{ name: 'escudo', bytes: [1, 2, 3] }", "imagem esperada com extensão; recebido \"escudo\""},
      {"{ name: 'vazio.png', bytes: [] }", "tamanho esperado maior que zero; recebido 0"},
      {"{ name: 'grande.png', bytes: new Uint8Array(9 * 1024 * 1024) }", "9 MB"},
  };
  for (const auto& [file, message] : refused) {
    // The status is cleared first, so the wait below sees this file's message and not the previous
    // one.
    app.eval("panel", "T.q('#urnas-status').textContent = ''; T.choose('#urna-right-image', [" +
                          file + "]); return true;");
    app.waitFor("panel", "T.text('#urnas-status') !== ''");
    EXPECT_NE(panelText(app, "#urnas-status").find(message), std::string::npos)
        << file << " → " << panelText(app, "#urnas-status");
    EXPECT_EQ(readFile(app.configDir() / "config.json"), before);
    EXPECT_EQ(assetFiles(app), files);
    // A refused file must also be cleared from the input and its picker text, so choosing the same
    // file again triggers a new change.
    EXPECT_EQ(app.eval("panel", "return T.q('#urna-right-image').files.length;"), 0);
    EXPECT_EQ(panelText(app, "#urna-right-image + .file-picker .file-name"), "nenhum arquivo escolhido");
  }

  // Removing the image empties imagePath, deletes the file from assets and takes the emblem off
  // the stage.
  app.eval("panel", "T.click('#urna-left-image-remove'); return true;");
  app.waitFor("panel", "T.text('#urnas-status') === 'imagem removida; o placar segue com rótulo e cor'");
  EXPECT_EQ(storedConfig(app)["urns"]["left"]["imagePath"], "");
  EXPECT_FALSE(fs::exists(app.dataDir() / "assets" / stored));
  app.waitFor("main", "!document.querySelector('#board-left .urna-emblem')");
  fs::remove_all(scratch);
}

TEST(PanelE2E, AudioImportsPreviewsAndRemovesSounds) {
  App app;
  ready(app);
  // T.wav() gives 200 ms at 8000 Hz: 1600 samples of 16 bits, 44 + 3200 bytes.
  app.eval("panel", "T.tab('audio'); T.choose('#audio-file', [{ name: 'aplausos da torcida.wav', type: 'audio/wav', "
                    "bytes: T.wav() }]); T.click('#audio-import'); return true;");
  // The wait also ends on the failure text, so a file that cannot be decoded fails the assertions
  // below quickly instead of timing out.
  app.waitFor("panel", "/ importado; |não foi possível/.test(T.text('#audio-status'))", 15s);

  const json sounds = storedConfig(app)["audio"]["sounds"];
  ASSERT_EQ(sounds.size(), 1u);
  const std::string name = sounds[0];
  // Stored sound names get a som- prefix and the slugged original name.
  EXPECT_TRUE(name.starts_with("som-") && name.ends_with("-aplausos-da-torcida.wav")) << name;
  EXPECT_EQ(panelText(app, "#audio-status"), name + " importado; já pode ser escolhido na regra");
  EXPECT_TRUE(fs::exists(app.dataDir() / "assets" / name));
  EXPECT_EQ(app.eval("panel", "return T.q('#audio-file').files.length;"), 0);

  // Prévia is the row's button; the status "tocando" plus the name confirms playback was started
  // for that exact file.
  app.eval("panel", "T.rowButton('#audio-list', " + js(name) + ", 'Prévia'); return true;");
  app.waitFor("panel", "T.text('#audio-status') === " + js("tocando " + name), 10s);
  showPanel(app);
  paintTab(app, "audio");
  app.snapshot("panel", outputDir() / "panel-shell-audio-imported.png", true);

  // A rule plays the sound; removing the sound puts that rule back on the default one.
  app.eval("panel", R"JS(
    T.tab('presentes');
    const row = [...document.querySelectorAll('#rules-list li')].find((li) => li.querySelector('.rule-name').textContent === 'rosa');
    [...row.querySelectorAll('button')].find((b) => b.textContent === 'Editar').click();
    T.set('#rule-sound', )JS" + js(name) + R"JS(); T.click('#rule-save'); return true;)JS");
  app.waitFor("panel", "T.text('#rule-status').endsWith('vale a partir do próximo presente aceito')");
  // rosa is expected at index 1 of the stored rules, and it now names the imported sound.
  EXPECT_EQ(storedConfig(app)["rules"][1]["sound"], name);
  app.eval("panel", "T.tab('audio'); T.rowButton('#audio-list', " + js(name) + ", 'Remover'); return true;");
  // Removing a sound that a rule uses saves a document in which each such rule falls back to
  // "default".
  app.waitFor("panel", "T.text('#audio-status') === " + js(name + " removido; regras que usavam voltaram ao som padrão"));
  const json config = storedConfig(app);
  EXPECT_TRUE(config["audio"]["sounds"].empty());
  for (const auto& rule : config["rules"]) EXPECT_EQ(rule["sound"], "default");
  EXPECT_FALSE(fs::exists(app.dataDir() / "assets" / name));
  EXPECT_EQ(panelText(app, "#audio-list"), "Nenhum som importado ainda.");

  // Refused or undecodable sounds: a clear message, nothing listed, nothing left behind.
  const std::string before = readFile(app.configDir() / "config.json");
  // The last case feeds the bytes of a text as an .mp3: it passes the name and size checks, so
  // only decoding can refuse it.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{ name: 'musica.flac', bytes: [1, 2, 3] }", "formato esperado mp3, wav, ogg; recebido \".flac\""},
      {"{ name: 'vazio.mp3', bytes: [] }", "tamanho esperado maior que zero; recebido 0"},
      {"{ name: 'longo.wav', bytes: new Uint8Array(6 * 1024 * 1024) }", "6 MB"},
      // The engine's own (English) words come only as the detail of ours.
      {"{ name: 'ruido.mp3', bytes: [...'isto não é áudio'].map((c) => c.charCodeAt(0) & 255) }",
       "não foi possível importar: o arquivo não é um áudio que o programa consiga tocar (detalhe: "},
  };
  for (const auto& [file, message] : refused) {
    app.eval("panel", "T.q('#audio-status').textContent = ''; T.choose('#audio-file', [" + file +
                          "]); T.click('#audio-import'); return true;");
    app.waitFor("panel", "T.text('#audio-status') !== ''", 15s);
    EXPECT_NE(panelText(app, "#audio-status").find(message), std::string::npos)
        << file << " → " << panelText(app, "#audio-status");
    // The document must be byte-for-byte unchanged after each refusal.
    EXPECT_EQ(readFile(app.configDir() / "config.json"), before);
  }
  // After the decoding failure, the status adds that the round keeps the default sound.
  EXPECT_TRUE(panelText(app, "#audio-status").ends_with(" · a rodada segue com o som padrão"));
  // The cleanup of an undecodable copy is not awaited by the tab.
  for (int i = 0; i < 200 && !assetFiles(app).empty(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(assetFiles(app).empty());
}

// Makes every config_save fail: the temporary file it writes first is a folder (permission bits do not stop
// root). Undone by the returned function.
// Sets or clears the folder's immutable flag; false where the file system or the user cannot.
bool setImmutable(const fs::path& folder, bool on) {
  // O_DIRECTORY makes this fail on anything that is not a folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first, so only the immutable bit changes. If the read fails, the &&
  // skips the write, and the descriptor is closed either way.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// Saves write a temporary file of a random name, and root ignores a folder's mode: the immutable flag refuses
// new files to root too. Without the right to set it, the mode does. Lifted when called, or at the latest when
// it goes, so a failed test still leaves a folder that can be removed.
struct WriteBlock {
  // Folder whose block is lifted; active records whether the lift is still pending.
  fs::path folder;
  bool active = true;
  // Clears the immutable flag and restores mode 0755 no matter which of the two blocks was set;
  // each call is harmless when its block was not in place. Marking the block inactive stops the
  // destructor from doing it again.
  void operator()() {
    setImmutable(folder, false);
    ::chmod(folder.c_str(), 0755);
    active = false;
  }
  ~WriteBlock() {
    // Runs only if the test ended without calling the object, for instance after a failed ASSERT.
    if (active) (*this)();
  }
};

WriteBlock blockConfigWrites(App& app) {
  // The immutable flag is tried first, because the 0555 mode does not stop a root process from
  // writing.
  if (!setImmutable(app.configDir(), true)) ::chmod(app.configDir().c_str(), 0555);
  // Returned as a prvalue, so C++17 elision builds it straight into the caller's variable; a
  // temporary copy's destructor would otherwise lift the block too early.
  return WriteBlock{app.configDir()};
}

TEST(PanelE2E, FailedWriteKeepsTheStoredDocument) {
  App app;
  ready(app);
  app.eval("panel", "T.set('#duration-minutes', '2'); T.q('#geral-form').requestSubmit(); return true;");
  app.waitFor("panel", "T.text('#storage-status').startsWith('Salvo às')");
  // The document after a successful save, which the failed save must leave untouched.
  const std::string before = readFile(app.configDir() / "config.json");

  auto unblock = blockConfigWrites(app);
  app.eval("panel", "T.set('#duration-minutes', '9'); T.q('#geral-form').requestSubmit(); return true;");
  // The failed save must be reported both in the status and as an error entry naming config.json.
  app.waitFor("panel", "T.text('#storage-status') === 'Falha ao salvar'");
  const json issues = app.eval("panel", "return [...document.querySelectorAll('#issues li')].map((li) => [li.className, li.textContent]);");
  ASSERT_GE(issues.size(), 1u);
  EXPECT_EQ(issues[0][0], "error");
  EXPECT_TRUE(issues[0][1].get<std::string>().starts_with("storage falha ao gravar config.json no diretório de dados do app: "))
      << issues[0][1];
  EXPECT_EQ(readFile(app.configDir() / "config.json"), before);
  // What the operator typed waits to be saved again.
  EXPECT_EQ(app.eval("panel", "return T.q('#duration-minutes').value;"), "9");
  unblock();
  app.eval("panel", "T.q('#geral-form').requestSubmit(); return true;");
  app.waitFor("panel", "T.text('#storage-status').startsWith('Salvo às')");
  // After unblocking, the same unchanged form is submitted again: 9 minutes × 60000 = 540000 ms.
  EXPECT_EQ(storedConfig(app)["round"]["durationMs"], 540000);
}

TEST(PanelE2E, RemovalsSaveBeforeDeletingAndSayWhenAFileStays) {
  App app;
  ready(app);
  showPanel(app);  // an operator works in the open window (a hidden one lays its pages out at width 0)
  const fs::path scratch = scratchDir("removals");
  const std::string png = readFile(writeEmblem(scratch, "escudo.png"));
  app.eval("panel", "T.tab('urnas'); T.choose('#urna-left-image', [{ name: 'escudo.png', type: 'image/png', bytes: " +
                        byteList(png) + " }]); return true;");
  app.waitFor("panel", "T.text('#urnas-status').includes('importado')");
  app.eval("panel", "T.tab('audio'); T.choose('#audio-file', [{ name: 'gol.wav', type: 'audio/wav', bytes: T.wav() }]);"
                    " T.click('#audio-import'); return true;");
  app.waitFor("panel", "T.text('#audio-status').endsWith('importado; já pode ser escolhido na regra')", 15s);
  const json config = storedConfig(app);
  const std::string image = config["urns"]["left"]["imagePath"];
  const std::string sound = config["audio"]["sounds"][0];
  const fs::path assets = app.dataDir() / "assets";

  // A save that fails deletes nothing: the configuration still names both files, and both are still there.
  const std::string before = readFile(app.configDir() / "config.json");
  // Both removals below run with the folder blocked, so each one's save fails before anything is
  // deleted.
  auto unblock = blockConfigWrites(app);
  app.eval("panel", "T.rowButton('#audio-list', " + js(sound) + ", 'Remover'); return true;");
  app.waitFor("panel", "T.text('#audio-status').startsWith('não foi possível salvar: falha ao gravar config.json')");
  app.eval("panel", "T.tab('urnas'); T.click('#urna-left-image-remove'); return true;");
  app.waitFor("panel", "T.text('#urnas-status').startsWith('não foi possível salvar: falha ao gravar config.json')");
  std::vector<std::string> both{image, sound};
  // Sorted to compare with assetFiles, which returns sorted names.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(readFile(app.configDir() / "config.json"), before);
  EXPECT_EQ(assetFiles(app), both);
  unblock();

  // The save goes through but the file cannot be deleted (a folder now stands in its place): the configuration
  // lets go, the file stays unused, and the panel says so.
  for (const std::string& name : {image, sound}) {
    // Each file is replaced by a folder with a subfolder inside, so deleting it as a file fails
    // while the config save succeeds.
    fs::remove(assets / name);
    fs::create_directories(assets / name / "dentro");
  }
  app.eval("panel", "T.click('#urna-left-image-remove'); return true;");
  app.waitFor("panel", "T.text('#urnas-status').startsWith('imagem removida')");
  EXPECT_EQ(panelText(app, "#urnas-status"),
            "imagem removida; o placar segue com rótulo e cor · o arquivo " + image + " ficou no app data, sem uso");
  EXPECT_EQ(storedConfig(app)["urns"]["left"]["imagePath"], "");
  const std::string leftover = app.eval("panel", "return T.text('#issues li.error');");
  // The error entry names the image and says the file stays unused.
  EXPECT_TRUE(leftover.starts_with("image falha ao apagar a imagem " + image + ": falha ao apagar ")) << leftover;
  EXPECT_TRUE(leftover.ends_with("; o arquivo ficou no app data, sem uso")) << leftover;
  paintTab(app, "urnas");
  app.snapshot("panel", outputDir() / "panel-shell-urnas-leftover.png", true);

  app.eval("panel", "T.tab('audio'); T.rowButton('#audio-list', " + js(sound) + ", 'Remover'); return true;");
  app.waitFor("panel", "T.text('#audio-status').startsWith(" + js(sound + " removido") + ")");
  EXPECT_EQ(panelText(app, "#audio-status"),
            sound + " removido; regras que usavam voltaram ao som padrão · o arquivo ficou no app data, sem uso");
  EXPECT_TRUE(storedConfig(app)["audio"]["sounds"].empty());
  // Both folders are still in assets: the configuration dropped them, but neither was deleted.
  EXPECT_EQ(assetFiles(app), both);
  paintTab(app, "audio");
  app.snapshot("panel", outputDir() / "panel-shell-audio-leftover.png", true);

  // The tabs answer real arrow keys.
  app.eval("panel", "T.q('#tab-audio').focus(); return true;");
  // Right from the audio tab moves to registro, and Home jumps back to geral. Both focus and the
  // visible panel must follow.
  app.key("panel", "Right");
  app.waitFor("panel", "T.q('#tab-registro').getAttribute('aria-selected') === 'true'");
  EXPECT_EQ(app.eval("panel", "return [document.activeElement.id, T.q('#panel-registro').hidden];"),
            json::array({"tab-registro", false}));
  app.key("panel", "Home");
  app.waitFor("panel", "document.activeElement.id === 'tab-geral' && !T.q('#panel-geral').hidden");
  fs::remove_all(scratch);
}

// A scripted live agent: answers connect, catalog and disconnect as the real one would, and leaves a mark
// when it is started at all.
fs::path writeScriptedAgent(const fs::path& dir) {
  // A Node script that reads one JSON command per line on stdin and writes JSON events per line on
  // stdout. It needs node on the PATH.
  const fs::path path = dir / "zunivo-live-agent";
  // fora_do_ar never goes live and gets a waiting state with retryInMs 15000; any other account
  // connects. The catalog holds three gifts with different key names, the third without an id.
  std::ofstream(path) << R"JS(#!/usr/bin/env node
const fs = require('fs');
if (process.env.ZUNIVO_TEST_AGENT_MARK) fs.writeFileSync(process.env.ZUNIVO_TEST_AGENT_MARK, 'started\n');
const say = (event) => process.stdout.write(JSON.stringify(event) + '\n');
require('readline').createInterface({ input: process.stdin }).on('line', (line) => {
  const command = JSON.parse(line);
  if (command.type === 'connect' && command.account === 'fora_do_ar') {
    say({ type: 'state', state: 'validating', account: command.account });
    say({ type: 'state', state: 'waiting-live', account: command.account, retryInMs: 15000 });
  } else if (command.type === 'connect') {
    say({ type: 'log', message: 'agente pronto' });
    say({ type: 'state', state: 'validating', account: command.account });
    say({ type: 'state', state: 'connected', account: command.account, sessionId: 'live-1', roomId: 'room-9' });
  } else if (command.type === 'catalog') {
    say({ type: 'catalog', collectedAt: Date.now(), gifts: [
      { gift_id: 5655, name: 'Rose', diamond_count: 1 },
      { id: '7777', giftName: 'Lion', diamonds: 29999 },
      { name: 'sem id' },
    ] });
  } else if (command.type === 'disconnect') {
    say({ type: 'state', state: 'disconnected' });
  }
});
)JS";
  // Owner execute permission lets the shell start the script directly through its shebang.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
}

TEST(PanelE2E, ConnectionAndCatalogueThroughAScriptedAgent) {
  const fs::path scratch = scratchDir("agent");
  writeScriptedAgent(scratch);
  Options options;
  // LiveAgentPaths is built from the scratch folder, where the script was just written as
  // zunivo-live-agent.
  options.agent = zunivo::LiveAgentPaths{scratch.string(), (scratch / "none.mjs").string()};
  App app(options);
  ready(app);
  EXPECT_EQ(panelText(app, "#live-status"), "Sem live");

  // An empty account is refused before anything reaches the agent.
  app.eval("panel", "T.tab('conexao'); T.click('#live-connect'); return true;");
  // The error class on the live status shows the refusal, made before any command reaches the
  // agent.
  app.waitFor("panel", "T.q('#live-status').classList.contains('error')");
  EXPECT_EQ(panelText(app, "#live-status"),
            "Erro na conexão · @ obrigatório para conectar; recebido vazio. · — Informe o @ da live e tente de novo");

  // An account that is not live: waiting, and only then can the attempt be cancelled.
  app.eval("panel", "T.q('#live-account').value = 'fora_do_ar'; T.click('#live-connect'); return true;");
  app.waitFor("panel", "T.text('#live-status').startsWith('Aguardando live')", 15s);
  // The agent's 15000 ms retry shows as "15s". Cancel and disconnect are both enabled only while
  // waiting.
  EXPECT_EQ(panelText(app, "#live-status"), "Aguardando live · @fora_do_ar · nova tentativa em 15s");
  EXPECT_TRUE(app.eval("panel", "return !T.q('#live-cancel').disabled && !T.q('#live-disconnect').disabled;").get<bool>());
  app.eval("panel", "T.click('#live-cancel'); return true;");
  app.waitFor("panel", "T.text('#live-status') === 'Sem live'");
  EXPECT_TRUE(app.eval("panel", "return T.q('#live-disconnect').disabled;").get<bool>());

  app.eval("panel", "T.q('#live-account').value = '@Ana.Souza'; T.click('#live-connect'); return true;");
  app.waitFor("panel", "T.text('#live-status').startsWith('Ao vivo')", 15s);
  EXPECT_EQ(panelText(app, "#live-status"), "Ao vivo · @Ana.Souza");
  EXPECT_TRUE(app.eval("panel", "return T.q('#live-status').classList.contains('ok');").get<bool>());
  EXPECT_TRUE(app.eval("panel", "return T.q('#live-cancel').disabled && !T.q('#live-disconnect').disabled;").get<bool>());
  // The agent's own log line appears in the status with a "ponte:" prefix.
  EXPECT_EQ(panelText(app, "#storage-status"), "ponte: agente pronto");
  // The account save follows the agent's answer, which no control waits for, so the file is
  // polled. The @ is stripped before storing.
  EXPECT_EQ(waitForConfig(app, [](const json& c) { return c.value("account", "") == "Ana.Souza"; })["account"], "Ana.Souza");
  // While the live is on, the update check postpones.
  app.eval("panel", "T.tab('geral'); T.click('#updates-check'); return true;");
  // The check is refused at once while connected, shown as an error in the status.
  EXPECT_EQ(panelText(app, "#updates-status"), "adiada: live conectada: atualização adiada até desconectar");
  EXPECT_TRUE(app.eval("panel", "return T.q('#updates-status').classList.contains('error');").get<bool>());
  EXPECT_EQ(app.eval("panel", "return T.q('#account').value;"), "Ana.Souza");

  // A rule for the Lion, then the catalogue: merged, saved, searchable, and the existing rule is loaded.
  app.eval("panel", R"JS(
    T.tab('presentes'); T.set('#rule-name', 'Leão'); T.set('#rule-gift-id', '7777'); T.set('#rule-points', '50');
    T.click('#rule-save'); return true;)JS");
  app.waitFor("panel", "T.text('#rule-status') === 'Leão salvo; vale a partir do próximo presente aceito'");
  app.eval("panel", "T.click('#catalog-update'); return true;");
  // Of the three gifts from the agent, the one without an id is dropped, leaving two and one
  // issue. Gifts with different key names are read alike, and the numeric gift_id 5655 is stored
  // as the string "5655".
  app.waitFor("panel", "T.text('#catalog-status').startsWith('2 presentes guardados · coletado em ')", 15s);
  EXPECT_EQ(panelText(app, "#storage-status"), "catálogo com 2 presentes");
  const json catalog = storedConfig(app)["catalog"];
  ASSERT_EQ(catalog["gifts"].size(), 2u);
  EXPECT_EQ(catalog["gifts"][0]["giftId"], "5655");
  EXPECT_TRUE(catalog["collectedAt"].is_number());
  EXPECT_NE(panelText(app, "#issues").find("presente do catálogo sem id ou nome"), std::string::npos);

  // Searching by id finds the Lion, whose id 7777 matches the rule saved above.
  app.eval("panel", "T.set('#catalog-query', '7777'); return true;");
  EXPECT_EQ(app.eval("panel", "return [...document.querySelectorAll('#catalog-results .catalog-name')].map((e) => e.textContent);"),
            json::array({"Lion"}));
  app.eval("panel", "T.click('#catalog-results button'); return true;");
  // Choosing the result loads the existing rule for that gift id, with its name normalised to leao
  // and its 50 points kept.
  EXPECT_EQ(panelText(app, "#rule-status"), "regra de leao carregada do catálogo; ajuste e salve");
  EXPECT_EQ(app.eval("panel", "return [T.q('#rule-name').value, T.q('#rule-points').value];"), json::array({"leao", "50"}));
  // Three rules: loading from the catalogue added none beside Leão.
  EXPECT_EQ(storedConfig(app)["rules"].size(), 3u);

  app.eval("panel", "T.tab('conexao'); T.click('#live-disconnect'); return true;");
  app.waitFor("panel", "T.text('#live-status') === 'Sem live'");
  EXPECT_TRUE(app.eval("panel", "return T.q('#live-disconnect').disabled;").get<bool>());
  fs::remove_all(scratch);
}

TEST(PanelE2E, AccountOnTheCommandLinePrefillsWithoutConnecting) {
  const fs::path scratch = scratchDir("launch");
  writeScriptedAgent(scratch);
  Options options;
  // The account comes from the command line, and the mark variable makes the agent write a file if
  // it is ever started.
  options.args = {"--account=@Bia_01"};
  options.env = {{"ZUNIVO_TEST_AGENT_MARK", (scratch / "started").string()}};
  options.agent = zunivo::LiveAgentPaths{scratch.string(), (scratch / "none.mjs").string()};
  App app(options);
  ready(app);
  // The panel opens by itself when launched with an account.
  EXPECT_TRUE(app.visible("panel"));
  app.waitFor("panel", "T.q('#live-account').value === '@Bia_01'");
  EXPECT_EQ(panelText(app, "#live-status"), "aberto com @Bia_01 · confira e clique em Conectar");
  // A one-second grace period: after it, no mark file and no config.json show that nothing
  // connected and nothing was saved on launch.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(scratch / "started"));  // the agent was never started
  EXPECT_FALSE(fs::exists(app.configDir() / "config.json"));

  // A save made in another tab keeps the account the program was opened with, ready to connect.
  app.eval("panel", "T.tab('geral'); T.set('#duration-minutes', '3'); T.q('#geral-form').requestSubmit(); return true;");
  app.waitFor("panel", "T.text('#storage-status').startsWith('Salvo às')");
  EXPECT_EQ(app.eval("panel", "return T.q('#live-account').value;"), "@Bia_01");
  fs::remove_all(scratch);
}

}  // namespace
