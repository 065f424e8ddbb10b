// The configuration between the two windows of the real shell: both pages read config.json through the desktop
// port, a save in either window is adopted by the other (its own echo is not news), the last write wins, and a
// reset of the file is announced to nobody.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "tests/e2e_harness.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zunivo::e2e::App;
using zunivo::e2e::js;
using zunivo::e2e::Options;
using zunivo::e2e::readFile;
using namespace std::chrono_literals;

// Each page gets a listener that counts every `config:changed` it hears, and a configuration store of its own
// built from the served modules, counting how often it tells its subscribers.
const char* kProbe = R"JS(
const { shellIpc } = await import('/js/storage/shellIpc.mjs');
const { chooseConfigStorage } = await import('/js/storage/chooseConfigStorage.mjs');
const { createConfigStore } = await import('/js/configStore.mjs');
const schema = await import('/js/configSchema.mjs');
window.P = { heard: [], calls: 0, schema };
await __ZUNIVO_SHELL__.listen('config:changed', (event) => P.heard.push(event.payload));
P.store = createConfigStore({ storage: chooseConfigStorage({ ipc: shellIpc() }) });
P.store.subscribe(() => { P.calls += 1; });
const loaded = await P.store.load();
return { calls: P.calls, issues: loaded.issues.length, recovered: loaded.recovered };
)JS";

std::string withChange(const std::string& path, const std::string& value) {
  // A copy of the current document with one group field changed, written in page JS.
  return "(() => { const c = structuredClone(P.store.get()); c." + path + " = " + value + "; return c; })()";
}

int count(App& app, const std::string& window, const std::string& expr) {
  return app.eval(window, "return " + expr + ";").get<int>();
}

// The round's clock runs from the moment the stage starts it, and a loaded machine can take seconds to get
// there: a round of `seconds` shows at most that many left and, this early, no fewer than 30 less.
std::string clockOfRound(int seconds) {
  return "(() => { const [m, s] = document.querySelector('#clock').textContent.split(':').map(Number);"
         " const left = m * 60 + s; return left <= " +
         std::to_string(seconds) + " && left > " + std::to_string(seconds - 30) + "; })()";
}

void settle(App& app) { app.eval("main", "await new Promise((r) => setTimeout(r, 400)); return true;"); }

class ConfigE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("zunivo-config-e2e-" + std::to_string(random()));
    fs::create_directories(root_ / "config" / "br.com.zunivo.app");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path configFile() const { return root_ / "config" / "br.com.zunivo.app" / "config.json"; }
  Options options() const { return Options{.env = {{"XDG_CONFIG_HOME", (root_ / "config").string()}}}; }

  fs::path root_;
};

TEST_F(ConfigE2E, BothPagesLoadTheStoredDocumentThroughTheDesktopPort) {
  // Hand-written, older-looking text: no version, compact, a label with blanks around it.
  const std::string stored =
      R"({"account":"ana_e2e","round":{"durationMs":90000},"urns":{"left":{"label":"  Verde ","sequence":" 77 "}},"extra":1})";
  {
    std::ofstream out(configFile(), std::ios::binary);
    out << stored;
  }
  App app(options());
  app.waitFor("main", clockOfRound(90), 20s);
  app.waitFor("main", "document.querySelector('#board-left').textContent.startsWith('77')");
  app.waitFor("panel", "document.documentElement.dataset.ready === 'true'", 20s);
  EXPECT_EQ(app.eval("panel", "return document.querySelector('#duration-minutes').value;"), "1,5");
  EXPECT_EQ(app.eval("panel", "return document.querySelector('#account').value;"), "ana_e2e");
  EXPECT_EQ(app.eval("panel", "return document.querySelector('#urna-left-label').value;"), "Verde");
  EXPECT_EQ(app.eval("panel", "return document.querySelector('#storage-status').textContent;"),
            "config.json no diretório de dados do app");

  // The modules read the same text the pages did, and loading never writes.
  const json probe = app.eval("main", kProbe);
  EXPECT_EQ(probe, json({{"calls", 1}, {"issues", 0}, {"recovered", false}}));
  EXPECT_EQ(app.eval("main", "return P.store.get().round.durationMs;"), 90000);
  EXPECT_EQ(readFile(configFile()), stored);
}

TEST_F(ConfigE2E, SavesAreAdoptedByTheOtherWindowAndResetIsHeardByNobody) {
  App app(options());
  app.waitFor("panel", "document.documentElement.dataset.ready === 'true'", 20s);
  app.waitFor("main", clockOfRound(420), 20s);
  EXPECT_EQ(app.eval("main", kProbe)["calls"], 1);
  EXPECT_EQ(app.eval("panel", kProbe)["calls"], 1);

  // Panel saves: it tells its subscribers once (its own echo is ignored), the stage adopts once.
  EXPECT_EQ(app.eval("panel", "return (await P.store.save(" + withChange("round.durationMs", "120000") + ")).ok;"),
            true);
  app.waitFor("main", "P.heard.length === 1 && P.calls === 2");
  app.waitFor("panel", "P.heard.length === 1");
  settle(app);
  EXPECT_EQ(count(app, "panel", "P.calls"), 2);
  EXPECT_EQ(count(app, "main", "P.calls"), 2);
  const std::string written = readFile(configFile());
  EXPECT_EQ(app.eval("main", "return P.heard[0];"), written);
  EXPECT_EQ(app.eval("main", "return P.schema.serializeConfig(P.store.get());"), written);
  // Stage saves a label: the panel page's own store refreshes its tabs.
  app.eval("main", "return (await P.store.save(" + withChange("urns.left.label", "'Lilás'") + ")).ok;");
  app.waitFor("panel", "document.querySelector('#urna-left-label').value === 'Lilás'");
  app.waitFor("panel", "P.calls === 3 && P.store.get().urns.left.label === 'Lilás'");

  // Two saves almost together, one from each window: both end on the text written last.
  app.eval("main", "P.store.save(" + withChange("account", "'palco'") + "); return true;");
  app.eval("panel", "return (await P.store.save(" + withChange("account", "'painel'") + ")).ok;");
  app.waitFor("main", "P.heard.length === 4");
  app.waitFor("panel", "P.heard.length === 4");
  settle(app);
  const json last = json::parse(readFile(configFile()));
  for (const char* window : {"main", "panel"}) {
    EXPECT_EQ(app.eval(window, "return P.store.get().account;"), last.at("account")) << window;
    EXPECT_EQ(app.eval(window, "return P.schema.serializeConfig(P.store.get());"), readFile(configFile())) << window;
  }
  app.waitFor("panel", "document.querySelector('#account').value === " + js(last.at("account").get<std::string>()));

  // restoreDefaults is a save: both windows hear it.
  app.eval("main", "return (await P.store.restoreDefaults()).ok;");
  app.waitFor("panel", "document.querySelector('#duration-minutes').value === '7'");
  app.waitFor("panel", "P.store.get().urns.left.label === 'Azul'");

  // A reset removes the file and is announced to nobody: only the calling store returns to the defaults.
  app.eval("panel", "return (await P.store.save(" + withChange("account", "'bia'") + ")).ok;");
  app.waitFor("main", "P.store.get().account === 'bia'");
  const int heardMain = count(app, "main", "P.heard.length");
  const int heardPanel = count(app, "panel", "P.heard.length");
  EXPECT_EQ(app.eval("main", "return await __ZUNIVO_SHELL__.invoke('config_reset');"), nullptr);
  EXPECT_FALSE(fs::exists(configFile()));
  EXPECT_EQ(app.eval("panel", "const r = await P.store.reset(); return [r.ok, r.config.account];"), json({true, ""}));
  settle(app);
  EXPECT_EQ(count(app, "main", "P.heard.length"), heardMain);
  EXPECT_EQ(count(app, "panel", "P.heard.length"), heardPanel);
  EXPECT_EQ(app.eval("main", "return P.store.get().account;"), "bia");
  EXPECT_EQ(app.eval("panel", "return document.querySelector('#account').value;"), "bia");

  // With no file, a page that loads again starts from the defaults without issues.
  EXPECT_EQ(
      app.eval("main", "const r = await P.store.load(); return [r.config.account, r.issues.length, r.recovered];"),
      json({"", 0, false}));
}

TEST_F(ConfigE2E, StagePageAppliesAnAdoptedDurationToItsNextRound) {
  App app(options());
  app.waitFor("panel", "document.documentElement.dataset.ready === 'true'", 20s);
  app.waitFor("main", clockOfRound(420), 20s);
  app.eval("panel", kProbe);
  app.eval("main", kProbe);
  app.eval("panel", "return (await P.store.save(" + withChange("round.durationMs", "120000") + ")).ok;");
  // The stage hears the save on its own time; its store listens before the probe, so once the probe heard it
  // the stage has adopted it. Restarting before that would start a seven-minute round.
  app.waitFor("main", "P.heard.length === 1");
  // The stage page's own store adopted the save: its next round runs two minutes.
  app.eval("main", "document.querySelector('#restart').click(); return true;");
  app.waitFor("main", clockOfRound(120));
}

}  // namespace
