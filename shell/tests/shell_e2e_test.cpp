// The real application under Xvfb: windows, bridge, commands, events, the content-security policy and the
// local-file scheme, observed in the real web views.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_description.h"
#include "tests/e2e_harness.h"

namespace fs = std::filesystem;
using zunivo::e2e::App;
using zunivo::e2e::js;

namespace {

// Polls `done` until it holds or the time is up.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s) {
  // The deadline is fixed once before polling starts. A condition that already holds returns true
  // at once without sleeping.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The deadline is checked only after `done` has failed, so the condition gets one last look
    // once the time is up.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // At 50 ms a poll, the default 10 s limit allows about 200 checks.
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The command name goes through `js`, while `args` is pasted in as script text, so callers write
// it as a JavaScript object literal such as {contents: ...}.
std::string invoke(const std::string& command, const std::string& args = "{}") {
  return "return await __ZUNIVO_SHELL__.invoke(" + js(command) + ", " + args + ");";
}

// The rejection of a command, as the page sees it: [is an Error, its message].
std::string rejection(const std::string& command, const std::string& args) {
  // A call that resolves returns the string 'resolved'. Compared with an expected [true, message]
  // pair, it then fails visibly instead of passing by accident.
  return "try { await __ZUNIVO_SHELL__.invoke(" + js(command) + ", " + args +
         "); return 'resolved'; } catch (e) { return [e instanceof Error, e.message]; }";
}

// Reads in binary mode so the bytes can be compared exactly, including newlines and non-ASCII
// text. A file that cannot be opened yields an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records every event of this name the page hears into window.__heard[name].
std::string record(const std::string& event) {
  // The array for this event is reset before listening, so recording the same name again drops
  // what was heard earlier. The listen call is awaited, and `true` is returned only after it
  // settles, so callers can assert that the listener is in place before anything is emitted.
  return "window.__heard = window.__heard || {}; window.__heard[" + js(event) +
         "] = [];"
         "await __ZUNIVO_SHELL__.listen(" +
         js(event) + ", (e) => window.__heard[" + js(event) + "].push(e.payload)); return true;";
}

}  // namespace

TEST(ShellWindows, BothPagesLoadFromTheStoreAndThePanelOpensOnRequest) {
  App app;
  EXPECT_EQ(app.eval("main", "return location.href"), "zunivo://app/desktop.html");
  EXPECT_EQ(app.eval("panel", "return location.href"), "zunivo://app/panel.html");
  EXPECT_EQ(app.eval("main", "return document.title"), "Zunivo");
  EXPECT_EQ(app.eval("main", "return [innerWidth, innerHeight]"), nlohmann::json({430, 764}));
  EXPECT_EQ(app.eval("panel", "return await __ZUNIVO_SHELL__.version()"), "0.1.0");
  // With no account on the command line, startup_request answers null.
  EXPECT_EQ(app.eval("main", invoke("startup_request")), nullptr);
  EXPECT_TRUE(app.visible("main"));
  EXPECT_FALSE(app.visible("panel"));

  EXPECT_EQ(app.eval("main", invoke("panel_open")), nullptr);
  EXPECT_TRUE(app.visible("panel"));
  // Opening an already visible panel also resolves to null instead of refusing.
  EXPECT_EQ(app.eval("main", invoke("panel_open")), nullptr);  // already visible: no failure

  // Closing the panel destroys its window rather than hiding it: afterwards the window no longer
  // exists, and panel_open is refused as not configured.
  app.close("panel");
  app.waitFor("main", "true");
  EXPECT_FALSE(app.exists("panel"));
  EXPECT_EQ(app.eval("main", rejection("panel_open", "{}")),
            nlohmann::json({true, "janela panel não configurada"}));
}

TEST(ShellWindows, AccountOnTheCommandLineShowsThePanelAndIsAnsweredOnEveryCall) {
  // The account "@@Ana_01" is answered as "Ana_01", with the leading @ signs dropped. Asking the
  // panel twice shows that reading the account does not use it up.
  App app({.args = {"--account=@@Ana_01"}});
  EXPECT_TRUE(app.visible("panel"));
  for (const char* window : {"panel", "main", "panel"}) {
    EXPECT_EQ(app.eval(window, invoke("startup_request")), "Ana_01") << window;
  }
}

TEST(ShellEvents, ConfigSaveIsHeardByBothWindowsWithTheExactText) {
  App app;
  ASSERT_EQ(app.eval("main", record("config:changed")), true);
  ASSERT_EQ(app.eval("panel", record("config:changed")), true);
  // Leading spaces, accented and symbol characters and a trailing newline make any rewriting of
  // the text show. Both the event payload and the saved file must equal it byte for byte.
  const std::string text = "  {\"marca\": \"ação ✓\"}\n";
  EXPECT_EQ(app.eval("panel", invoke("config_save", "{contents: " + js(text) + "}")), nullptr);
  for (const char* window : {"main", "panel"}) {
    app.waitFor(window, "window.__heard['config:changed'].includes(" + js(text) + ")");
  }
  // The file on disk holds the page's text unchanged, not a re-serialized JSON document.
  EXPECT_EQ(read(app.configDir() / "config.json"), text);
  // config_load answers with the same exact text that was saved.
  EXPECT_EQ(app.eval("main", invoke("config_load")), text);
}

TEST(ShellEvents, EmitReachesEveryWindowInOrderAndUnlistenStops) {
  App app;
  ASSERT_EQ(app.eval("main", record("teste:eco")), true);
  ASSERT_EQ(app.eval("panel", record("teste:eco")), true);
  // Each emit is awaited before the next one, so the order of sending is fixed at 1, 2, 3.
  app.eval(
      "main",
      "for (const n of [1, 2, 3]) await __ZUNIVO_SHELL__.emit('teste:eco', {n, texto: 'olá'}); return null;");
  // Every window, the sender included, must have heard the three payloads in the order they were
  // sent.
  const nlohmann::json expected = {
      {{"n", 1}, {"texto", "olá"}}, {{"n", 2}, {"texto", "olá"}}, {{"n", 3}, {"texto", "olá"}}};
  for (const char* window : {"panel", "main"}) {
    app.waitFor(window, "window.__heard['teste:eco'].length === 3");
    EXPECT_EQ(app.eval(window, "return window.__heard['teste:eco']"), expected) << window;
  }
  // After unlisten the callback hears nothing more; another listener still does.
  EXPECT_EQ(app.eval("panel",
                     "const got = []; const stop = await __ZUNIVO_SHELL__.listen('x:y', (e) => got.push(e));"
                     "const all = []; await __ZUNIVO_SHELL__.listen('x:y', (e) => all.push(e.payload));"
                     "stop(); await __ZUNIVO_SHELL__.emit('x:y');"
                     "await new Promise((r) => setTimeout(r, 200)); return [got.length, all];"),
            nlohmann::json({0, {nullptr}}));
}

TEST(ShellEvents, ManyEmitsOfOneTaskReachBothWindowsOnceEachInOrderWithTheCommandsAround) {
  App app;
  // Both event names push into one shared array, as [event, payload] pairs. This makes the
  // relative order across the emits and the command's broadcast visible.
  const std::string order =
      "window.__order = [];"
      "for (const name of ['teste:lote', 'config:changed'])"
      "  await __ZUNIVO_SHELL__.listen(name, (e) => window.__order.push([e.event, e.payload]));"
      "return true;";
  ASSERT_EQ(app.eval("main", order), true);
  ASSERT_EQ(app.eval("panel", order), true);
  // All in one task: 500 emits, one payload with no JSON form and one nameless event (each refused alone),
  // one more emit, then a command whose own broadcast must come after every emit made before it.
  EXPECT_EQ(app.eval("main",
                     "const S = __ZUNIVO_SHELL__; const sent = [];"
                     "for (let n = 0; n < 500; n++) sent.push(S.emit('teste:lote', {n, texto: 'ação'}));"
                     "const loop = {}; loop.self = loop;"
                     "const cyclic = S.emit('teste:lote', loop).then(() => 'resolved', (e) => e instanceof Error);"
                     "const nameless = S.emit('', 1).then(() => 'resolved', (e) => e.message);"
                     "sent.push(S.emit('teste:lote', {n: 500, texto: 'ação'}));"
                     "const saved = S.invoke('config_save', {contents: '{\"depois\": true}'});"
                     "const results = await Promise.all(sent); await saved;"
                     "return [results.every((r) => r === undefined), await cyclic, await nameless];"),
            nlohmann::json({true, true, "evento inválido: esperado um nome de evento em texto"}));
  // Expected: the 501 accepted emits with n from 0 to 500, then the single config:changed from
  // config_save. The cyclic payload and the nameless event were refused and leave no entry.
  nlohmann::json expected = nlohmann::json::array();
  for (int n = 0; n <= 500; ++n) expected.push_back({"teste:lote", {{"n", n}, {"texto", "ação"}}});
  expected.push_back({"config:changed", "{\"depois\": true}"});
  for (const char* window : {"panel", "main"}) {
    // Waits until the expected 502 entries have arrived. The 200 ms pause below means a duplicate
    // delivery would make the array longer than expected.
    app.waitFor(window, "window.__order.length >= 502");
    // a moment for anything delivered twice to show up
    EXPECT_EQ(app.eval(window, "await new Promise((r) => setTimeout(r, 200)); return window.__order"), expected)
        << window;
  }
}

TEST(ShellCommands, BadCallsAreRefusedWithOneTextAndTheShellKeepsRunning) {
  App app;
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // An unknown name is answered with the full list of the shell's 15 commands, in a fixed order.
  const Case cases[] = {
      {"nada", "{}",
       "comando desconhecido: recebido \"nada\"; esperado um de config_load, config_save, config_reset, "
       "asset_root, asset_store, asset_remove, export_save, live_agent_start, live_agent_send, "
       "live_agent_stop, panel_open, mirror_status, mirror_set_port, mirror_publish, startup_request"},
      {"config_save", "{}", "argumento contents de config_save inválido: recebido undefined; esperado texto"},
      {"config_save", "{contents: 42}", "argumento contents de config_save inválido: recebido 42; esperado texto"},
      {"config_save", "{contents: ' \\n '}", "conteúdo vazio; esperado o JSON da configuração"},
      {"config_save", "[1]",
       "argumentos de config_save inválidos: recebido [1]; esperado um objeto com os argumentos pelo nome"},
      {"asset_store", "{name: 'a.png', bytes: [1, 256]}",
       "argumento bytes de asset_store inválido: recebido o item 1 = 256; esperado lista de números de 0 a "
       "255"},
      {"asset_store", "{name: 'a.png', bytes: 'abc'}",
       "argumento bytes de asset_store inválido: recebido \"abc\"; esperado lista de números de 0 a 255"},
      {"export_save", "{name: 'x.log', contents: 'a'}",
       "extensão de \"x.log\" não permitida; esperado uma de txt, json"},
      {"live_agent_send", "{command: null}",
       "argumento command de live_agent_send inválido: recebido null; esperado texto"},
  };
  // In every case the page receives an Error whose message is exactly this text. The text for
  // whitespace-only contents shows that blank contents count as empty.
  for (const auto& c : cases) {
    EXPECT_EQ(app.eval("main", rejection(c.command, c.args)), nlohmann::json({true, c.error})) << c.command;
  }
  // Messages that do not come from the bridge at all.
  EXPECT_EQ(
      app.eval("main",
               "const h = window.webkit.messageHandlers.zunivo; const out = [];"
               "for (const m of ['{nada', 42, '[]', '{\"kind\":\"invoke\"}', '{\"kind\":\"emit\"}']) {"
               "  try { await h.postMessage(m); out.push('resolved'); } catch (e) { out.push('refused'); } }"
               "return out;"),
      nlohmann::json({"refused", "refused", "refused", "refused", "refused"}));
  // Asked after all the refused calls and raw posts, asset_root still answers: the assets folder
  // inside the data folder.
  EXPECT_EQ(app.eval("main", invoke("asset_root")), (app.dataDir() / "assets").string());
}

TEST(ShellCommands, ImportsUpToTheLimitArriveWholeThroughTheBridge) {
  App app;
  // 16777216 bytes is the exact size limit. With values i % 251, the pattern's period never lines
  // up with a power of two, so a chunk of bytes that was lost, repeated or misplaced would show up
  // as wrong bytes.
  const std::string make =
      "const bytes = new Array(16777216); for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;";
  // Building and sending 16 MiB as a script array is slow, hence the 120 s limit.
  EXPECT_EQ(app.eval("panel", make + invoke("asset_store", "{name: 'limite.ogg', bytes}"), 120s),
            "limite.ogg");
  const std::string stored = read(app.dataDir() / "assets" / "limite.ogg");
  ASSERT_EQ(stored.size(), 16777216u);
  size_t wrong = 0;
  // Counts every mismatching byte instead of stopping at the first one, so a single check covers
  // the whole file.
  for (size_t i = 0; i < stored.size(); ++i) wrong += static_cast<unsigned char>(stored[i]) != i % 251;
  EXPECT_EQ(wrong, 0u);
  // One byte past the limit is refused, and the message gives both the size received and the
  // maximum.
  EXPECT_EQ(app.eval("panel",
                     make + "bytes.push(0);" + rejection("asset_store", "{name: 'grande.ogg', bytes}"), 120s),
            nlohmann::json({true, "arquivo \"grande.ogg\" com 16777217 bytes; máximo 16777216"}));
}

TEST(ShellPolicy, RemoteImagesInlineScriptsAndRemoteFetchesAreRefusedInBothWindows) {
  App app;
  // The probe adds a remote image, an inline script, an inline style and a remote fetch, and notes
  // each policy violation by its first directive word. The second result lists the directives
  // among img-src and connect-src that were never reported; an empty list means both were
  // reported.
  const std::string probe =
      "const seen = []; document.addEventListener('securitypolicyviolation', (e) => "
      "seen.push(e.violatedDirective.split(' ')[0]));"
      "const img = document.createElement('img'); img.src = 'https://example.com/x.png';"
      "const loaded = new Promise((r) => { img.onload = () => r('loaded'); img.onerror = () => r('refused'); "
      "});"
      "document.body.append(img);"
      "const s = document.createElement('script'); s.textContent = 'window.__inline = 1'; "
      "document.body.append(s);"
      "const style = document.createElement('style'); style.textContent = 'body{--inline:1}';"
      "document.head.append(style);"
      "let fetched = 'fetched'; try { await fetch('https://example.com/'); } catch { fetched = 'refused'; }"
      "const result = [await loaded, window.__inline === undefined,"
      " getComputedStyle(document.body).getPropertyValue('--inline') === '', fetched];"
      "await new Promise((r) => setTimeout(r, 100));"
      "return [result, ['img-src', 'connect-src'].filter((d) => !seen.includes(d))];";
  // The same probe runs in both windows, since each page must carry the policy on its own.
  for (const char* window : {"main", "panel"}) {
    EXPECT_EQ(app.eval(window, probe),
              nlohmann::json({{"refused", true, true, "refused"}, nlohmann::json::array()}))
        << window;
  }
}

TEST(ShellLocalFiles, ImportedFilesLoadAndEverythingOutsideTheDataFolderIsRefused) {
  App app;
  // A 1×1 PNG stored through the command, then shown and fetched through the local-file scheme.
  const std::string png =
      "[137,80,78,71,13,10,26,10,0,0,0,13,73,72,68,82,0,0,0,1,0,0,0,1,8,6,0,0,0,31,21,196,137,0,0,0,13,73,68,"
      "65,84,120,218,99,248,207,192,240,31,0,5,0,1,255,137,153,61,29,0,0,0,0,73,69,78,68,174,66,96,130]";
  // The name " Foto 1.PNG" is stored as "Foto 1.PNG": the leading space is trimmed and the letter
  // case is kept.
  ASSERT_EQ(app.eval("panel", invoke("asset_store", "{name: ' Foto 1.PNG', bytes: " + png + "}")),
            "Foto 1.PNG");
  const std::string root = app.eval("panel", invoke("asset_root"));
  EXPECT_EQ(app.eval("panel", "const url = __ZUNIVO_SHELL__.convertFileSrc(" + js(root + "/Foto 1.PNG") +
                                  ");"
                                  "const img = new Image(); img.src = url; await img.decode();"
                                  "const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());"
                                  "return [url, img.naturalWidth, bytes.join() === " +
                                  js(png) + ".slice(1, -1)];"),
            nlohmann::json({"zunivo-file://localhost" + root + "/Foto%201.PNG", 1, true}));

  // Outside the data folder: a file beside it, a "..", an encoded "..", an encoded slash, a link pointing
  // out.
  std::ofstream(app.configDir() / "segredo.json") << "{}";
  // The file is placed in dataHome itself. The "/../fora.png" URL reaches this same file, which
  // means the data folder sits directly inside dataHome.
  std::ofstream(app.dataHome() / "fora.png") << "x";
  // The link lives inside the assets folder but points outside it, so a check on the path text
  // alone would let it through; only following the link shows where it leads.
  fs::create_symlink(app.dataHome() / "fora.png", app.dataDir() / "assets" / "link.png");
  const std::string data = app.dataDir().string();
  // The last URL names an existing stored file, but with the host "outro" instead of localhost, so
  // only the host can cause its refusal.
  const std::string urls[] = {
      "zunivo-file://localhost" + (app.configDir() / "segredo.json").string(),
      "zunivo-file://localhost" + data + "/../fora.png",
      "zunivo-file://localhost" + data + "/%2e%2e/fora.png",
      "zunivo-file://localhost" + data + "/assets/..%2f..%2ffora.png",
      "zunivo-file://localhost" + data + "/assets/link.png",
      "zunivo-file://outro" + data + "/assets/Foto%201.PNG",
  };
  // Each URL must be refused both by fetch and as an image source.
  for (const auto& url : urls) {
    EXPECT_EQ(app.eval("main",
                       "const out = []; try { await fetch(" + js(url) +
                           "); out.push('fetched'); }"
                           " catch { out.push('refused'); }"
                           "const img = new Image(); img.src = " +
                           js(url) +
                           ";"
                           "out.push(await img.decode().then(() => 'loaded', () => 'refused')); return out;"),
              nlohmann::json({"refused", "refused"}))
        << url;
  }
}

// The listeners are added in the capture phase. Each input is noted as [type, isTrusted, key or
// clientX]; isTrusted true shows the harness sends real input, not events dispatched by script.
TEST(ShellHarness, ClicksAndKeysArriveAsRealEvents) {
  App app;
  app.eval("main",
           "window.__input = []; for (const t of ['click', 'keydown'])"
           " addEventListener(t, (e) => __input.push([e.type, e.isTrusted, e.key || e.clientX]), true);"
           "return null;");
  // 215 is half of the 430-pixel width, so the click lands mid-stage, and clientX must read 215.
  app.clickAt("main", 215, 400);
  app.waitFor("main", "window.__input.length === 1");
  app.key("main", "a");
  app.waitFor("main", "window.__input.length === 2");
  EXPECT_EQ(app.eval("main", "return __input"),
            nlohmann::json({{"click", true, 215}, {"keydown", true, "a"}}));
}

TEST(ShellExit, EndingTheProgramStopsARunningAgent) {
  // mkdtemp replaces the XXXXXX in the buffer in place, which is why the pattern is a writable
  // array.
  char pattern[] = "/tmp/zunivo-agent-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path agent = dir / "zunivo-live-agent";
  // The fake agent writes its own pid and then execs sleep. The pid that was written therefore
  // belongs to the sleeping process the shell must stop.
  std::ofstream(agent) << "#!/bin/sh\necho $$ > " << (dir / "pid").string() << "\nexec sleep 600\n";
  chmod(agent.c_str(), 0755);
  std::string pid;
  {
    // The agent paths are the temporary folder and a file in it that is never created.
    App app({.agent = zunivo::LiveAgentPaths{dir.string(), (dir / "nenhum.mjs").string()}});
    EXPECT_EQ(app.eval("panel", invoke("live_agent_start")), nullptr);
    app.waitFor("panel", "true");
    // Keeps the panel evaluating, up to 100 more times, until the agent has written its pid file.
    for (int i = 0; i < 100 && !fs::exists(dir / "pid"); ++i) app.waitFor("panel", "true");
    std::ifstream(dir / "pid") >> pid;
    ASSERT_FALSE(pid.empty());
    // The process state in /proc/<pid>/stat follows the parenthesized command name, so ") Z" marks
    // a zombie. Both a zombie and a missing stat file (an empty line) count as not alive.
    const auto alive = [&] {
      std::ifstream stat("/proc/" + pid + "/stat");
      std::string line;
      std::getline(stat, line);
      return !line.empty() && line.find(") Z") == std::string::npos;
    };
    EXPECT_TRUE(alive());
    // quit returns the program's exit status, and by the time it has returned the agent is already
    // gone.
    EXPECT_EQ(app.quit(), 0);
    EXPECT_FALSE(alive());
  }
  fs::remove_all(dir);
}

// Whatever a page posts, the shell answers with one text and keeps running: nesting and size are refused
// before the message is read (deep nesting used to overflow the stack while quoting or forwarding it).
TEST(ShellCommands, DeepOrHugeMessagesAreRefusedAndTheShellKeepsRunning) {
  App app;
  // A script expression that builds 100000 opening brackets followed by as many closing ones, far
  // past the nesting limit.
  const std::string deep = "'['.repeat(100000) + ']'.repeat(100000)";
  // Posts straight to the message handler, bypassing __ZUNIVO_SHELL__, and returns the refusal
  // text. Even a well-formed message posted this way is refused, so every answer here is a
  // refusal.
  const auto raw = [&](const std::string& build) {
    return app.eval("main",
                    "const h = window.webkit.messageHandlers.zunivo;"
                    "try { await h.postMessage(" + build + "); return 'resolved'; } catch (e) { return e.message; }",
                    60s);
  };
  // The nesting limit is 64 levels of lists and objects together.
  const std::string nesting =
      "mensagem recusada: recebido mais de 64 níveis de listas e objetos; esperado no máximo 64";
  // The deep value is placed inside each message kind in turn (invoke arguments, an emit payload,
  // an item of an emits batch), and each is refused with the same nesting text.
  EXPECT_EQ(raw("'{\"kind\":\"invoke\",\"command\":\"config_save\",\"args\":{\"contents\":' + " + deep + " + '}}'"),
            nesting);
  EXPECT_EQ(raw("'{\"kind\":\"emit\",\"event\":\"x:y\",\"payload\":' + " + deep + " + '}'"), nesting);
  EXPECT_EQ(raw("'{\"kind\":\"emits\",\"events\":[[\"x:y\",' + " + deep + " + ']]}'"), nesting);
  // Brackets inside texts are no nesting.
  EXPECT_EQ(raw("JSON.stringify({kind: 'invoke', command: 'config_load', args: {}, texto: '['.repeat(1000)})"),
            "mensagem recusada: só a página principal do app fala com o shell");

  // Through the bridge: a value nested past the limit, and a message past the size limit.
  EXPECT_EQ(app.eval("main",
                     "let v = 1; for (let i = 0; i < 100; i++) v = [v];"
                     "const out = [];"
                     "for (const call of [() => __ZUNIVO_SHELL__.invoke('config_save', {contents: v}),"
                     "                    () => __ZUNIVO_SHELL__.emit('x:y', v)])"
                     "  out.push(await call().then(() => 'resolved', (e) => e.message));"
                     "return out;"),
            nlohmann::json({nesting, nesting}));
  // 34000000 characters exceed the 33554432-byte limit (32 MiB). The exact size reported includes
  // the message's JSON framing, so only the start of the size and the limit are checked.
  const auto huge = app.eval("main",
                             "try { await __ZUNIVO_SHELL__.invoke('config_save', {contents: 'x'.repeat(34000000)});"
                             " return 'resolved'; } catch (e) { return e.message; }",
                             60s)
                        .get<std::string>();
  EXPECT_EQ(huge.rfind("mensagem recusada: recebido 34000", 0), 0u) << huge;
  EXPECT_NE(huge.find(" bytes; esperado no máximo 33554432"), std::string::npos) << huge;

  // After the refused messages, an ordinary config_save still resolves to null.
  EXPECT_EQ(app.eval("main", invoke("config_save", "{contents: '{}'}")), nullptr) << "the shell still answers";
}

// Only the top frame of the app's own pages reaches the shell: no frames load, and a frame made anyway
// (about:blank, which no policy governs) is refused even with a well-formed message.
TEST(ShellPolicy, OnlyTheTopFrameOfTheAppsPagesCallsCommands) {
  App app;
  // The same-scheme iframe must cause a frame-src violation and never get the bridge object. The
  // blank frame's handler is used with a well-formed startup_request message and must be refused.
  EXPECT_EQ(app.eval("main",
                     "const seen = []; document.addEventListener('securitypolicyviolation', (e) => "
                     "  seen.push(e.effectiveDirective));"
                     "const app = document.createElement('iframe'); app.src = 'zunivo://app/panel.html';"
                     "document.body.append(app);"
                     "const blank = document.createElement('iframe'); document.body.append(blank);"
                     "const h = blank.contentWindow.webkit.messageHandlers.zunivo;"
                     "const posted = await h.postMessage(JSON.stringify({kind: 'invoke', command: 'startup_request',"
                     "  args: {}})).then(() => 'resolved', (e) => e.message);"
                     "await new Promise((r) => setTimeout(r, 300));"
                     "let bridged; try { bridged = !!app.contentWindow.__ZUNIVO_SHELL__; } catch { bridged = false; }"
                     "return [posted, seen.includes('frame-src'), bridged, !!blank.contentWindow.__ZUNIVO_SHELL__];"),
            nlohmann::json({"mensagem recusada: só a página principal do app fala com o shell", true, false, false}));
  // The refusals left the top frame's bridge working: it still gets the null startup answer.
  EXPECT_EQ(app.eval("main", invoke("startup_request")), nullptr) << "the top frame still does";
}

// The policy comes with every answer of the page scheme: any file opened as a document keeps its limits
// (an inline script does not run in it). And it keeps out plugins, workers, a base address and form targets.
TEST(ShellPolicy, EveryAnswerCarriesThePolicyAndItsLimitsHold) {
  App app;
  // Each path is opened as a document in the panel: an image, a module, a stylesheet, a text file
  // and a page. An inline script must not run in any of them.
  for (const char* path : {"/favicon.svg", "/js/round.mjs", "/app.css", "/assets/README.md", "/panel.html"}) {
    const std::string url = std::string("zunivo://app") + path;
    app.eval("panel", "location.href = " + js(url) + "; return true;");
    app.waitFor("panel", "location.href === " + js(url) + " && document.readyState === 'complete'");
    // In an SVG document the script element is created in the SVG namespace, since a plain HTML
    // script element would not run there and would prove nothing.
    EXPECT_EQ(app.eval("panel",
                       "const svg = document.documentElement.namespaceURI === 'http://www.w3.org/2000/svg';"
                       "const s = svg ? document.createElementNS('http://www.w3.org/2000/svg', 'script')"
                       "  : document.createElement('script');"
                       "s.textContent = 'window.__inline = 1;';"
                       "(document.body || document.documentElement).append(s);"
                       "return window.__inline === undefined;"),
              true)
        << path;
  }
  // Each of the object, worker, base and form attempts must be reported under its own directive.
  // The unchanged location also shows that the form submission did not navigate.
  EXPECT_EQ(app.eval("main",
                     "const seen = new Set(); document.addEventListener('securitypolicyviolation', (e) =>"
                     "  seen.add(e.effectiveDirective));"
                     "const object = document.createElement('object'); object.data = '/favicon.svg';"
                     "document.body.append(object);"
                     "try { new Worker('/js/round.mjs', {type: 'module'}); } catch {}"
                     "const base = document.createElement('base'); base.href = 'https://example.com/';"
                     "document.head.append(base);"
                     "const form = document.createElement('form'); form.action = '/enviado'; form.method = 'get';"
                     "document.body.append(form); form.submit();"
                     "await new Promise((r) => setTimeout(r, 500));"
                     "return [['object-src', 'worker-src', 'base-uri', 'form-action'].filter((d) => !seen.has(d)),"
                     " location.href];"),
            nlohmann::json({nlohmann::json::array(), "zunivo://app/desktop.html"}));
}

// A web link opens in the user's browser only on a real click, never on a script's synthetic one.
TEST(ShellPolicy, ExternalLinksOpenOnlyOnARealClick) {
  App app;
  // The "browser" is a script that notes each address it is asked to open.
  const fs::path opened = app.dataHome() / "abertos.txt";
  const fs::path opener = app.dataHome() / "abrir.sh";
  std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  chmod(opener.c_str(), 0755);
  // The desktop entry and the mimeapps.list file in the test's own XDG folders make the fake
  // browser the default handler for https addresses.
  fs::create_directories(app.dataHome() / "applications");
  std::ofstream(app.dataHome() / "applications" / "zunivo-navegador.desktop")
      << "[Desktop Entry]\nType=Application\nName=Navegador de teste\nExec=" << opener.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(app.configHome() / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=zunivo-navegador.desktop\n";

  // Scripts click on their own: after an image loads, on an animation frame, and by opening a window. (Not
  // inside the test's evaluation: the web view runs what the shell evaluates as if the user had acted.)
  app.eval("main",
           "const a = document.createElement('a'); a.id = 'fora'; a.href = 'https://example.com/sintetico';"
           "a.target = '_blank'; a.textContent = 'link externo';"
           "Object.assign(a.style, {position: 'fixed', left: '20px', top: '300px', zIndex: '2147483647',"
           "  padding: '10px', background: 'white', fontSize: '20px'});"
           "document.body.append(a);"
           "window.__clicks = []; a.addEventListener('click', (e) => __clicks.push(e.isTrusted));"
           "const done = [];"
           "const img = new Image(); img.onload = () => { a.click(); done.push('load'); }; img.src = '/favicon.svg';"
           "requestAnimationFrame(() => { const b = document.createElement('a');"
           "  b.href = 'https://example.com/quadro'; b.click(); done.push('frame'); });"
           "requestAnimationFrame(() => { const c = document.createElement('a'); document.body.append(c);"
           "  c.href = 'https://example.com/forjado';"
           "  c.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0, detail: 1}));"
           "  done.push('forged'); });"
           "setTimeout(() => { window.open('https://example.com/janela'); done.push('open'); }, 1100);"
           "window.__done = done; return true;");
  // Waits for all four synthetic attempts to finish, including the window.open timed at 1100 ms.
  app.waitFor("main", "window.__done.length === 4");
  // The link's address is changed before the real click. The only line expected in the file is
  // therefore /real, and any synthetic click that got through would add a different address.
  app.eval("main", "document.getElementById('fora').href = 'https://example.com/real'; return true;");
  // Unlike a.click() in the script, the harness click arrives as real input (see
  // ClicksAndKeysArriveAsRealEvents).
  app.click("main", "#fora");
  app.waitFor("main", "window.__clicks.includes(true)");
  // The result of the wait is not checked; if nothing is ever written, the comparison below fails
  // on the empty file.
  eventually([&] { return !zunivo::e2e::readFile(opened).empty(); });
  EXPECT_EQ(zunivo::e2e::readFile(opened), "https://example.com/real\n");
}

// One copy per configuration folder: a second launch on the same folder brings the running copy's windows
// forward and leaves; an application with folders of its own runs beside it.
TEST(ShellInstance, ASecondLaunchPresentsTheRunningCopy) {
  App app;
  // Hiding the stage first makes it observable when the second launch brings it forward again.
  app.hide("main");
  ASSERT_FALSE(app.visible("main"));
  App beside;  // its own folders: runs side by side
  EXPECT_TRUE(beside.visible("main"));

  // The second copy runs on the first one's configuration and data folders through XDG_CONFIG_HOME
  // and XDG_DATA_HOME. This is what makes it a second launch of the same copy.
  const std::string program = std::string(ZUNIVO_TEST_BINARY_DIR) + "/zunivo";
  // Bounded, so a second copy that stays open fails the test instead of hanging it.
  const std::string command = "timeout 30 env XDG_CONFIG_HOME='" + app.configHome().string() + "' XDG_DATA_HOME='" +
                              app.dataHome().string() + "' '" + program + "' 2>&1";
  // The second copy's output is collected so that it can be shown if the test fails.
  FILE* second = popen(command.c_str(), "r");
  ASSERT_NE(second, nullptr);
  std::string said;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, second)) said += buffer;
  const int status = pclose(second);
  // If the second copy stayed open, timeout would end it with status 124 and this check would
  // fail.
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_TRUE(app.visible("main")) << "the running copy's stage is shown again";
  EXPECT_TRUE(beside.visible("main"));
}

// Closing the stage ends the program, even with the panel hidden, and the exit step stops the agent.
TEST(ShellExit, ClosingTheStageEndsTheProgramAndItsAgent) {
  char pattern[] = "/tmp/zunivo-agent-XXXXXX";
  // mkdtemp fills in the XXXXXX in the buffer in place.
  const fs::path dir = mkdtemp(pattern);
  const fs::path agent = dir / "zunivo-live-agent";
  std::ofstream(agent) << "#!/bin/sh\necho $$ > " << (dir / "pid").string() << "\nexec sleep 600\n";
  chmod(agent.c_str(), 0755);
  {
    // Here the second agent path is empty rather than a file name.
    App app({.agent = zunivo::LiveAgentPaths{dir.string(), ""}});
    // The panel is hidden, so ending the program below depends on closing the stage alone.
    ASSERT_FALSE(app.visible("panel"));
    EXPECT_EQ(app.eval("panel", invoke("live_agent_start")), nullptr);
    ASSERT_TRUE(eventually([&] { return !zunivo::e2e::readFile(dir / "pid").empty(); }));
    // stoi ignores the trailing newline that echo writes after the pid.
    const pid_t pid = std::stoi(zunivo::e2e::readFile(dir / "pid"));
    app.close("main");
    EXPECT_EQ(app.waitExit(), 0);
    // kill with signal 0 sends nothing and only checks that the process exists; a failure means
    // the agent is gone.
    EXPECT_NE(kill(pid, 0), 0) << "the agent ended with the program";
  }
  fs::remove_all(dir);
}

// The C library's reasons inside error texts come in the user's language.
TEST(ShellCommands, SystemReasonsComeInTheUsersLanguage) {
  // With LC_ALL set to pt_BR.UTF-8, the C library's error strings come back in Portuguese.
  App app({.env = {{"LC_ALL", "pt_BR.UTF-8"}}});
  // A folder takes the place of the file to be written, so the write fails with "is a directory"
  // in the chosen language.
  fs::create_directories(app.dataDir() / "assets" / "pasta.png");
  EXPECT_EQ(app.eval("panel", rejection("asset_store", "{name: 'pasta.png', bytes: [1]}")),
            nlohmann::json({true, "falha ao gravar " + (app.dataDir() / "assets" / "pasta.png").string() +
                                      ": É um diretório"}));
}

// A busy live's pages keep making objects that outlive a collection or two; the web process must free them
// at its next collection, not at a full one its heap may not ask for in hours.
TEST(ShellMemory, AnObjectThatOutlivedACollectionIsFreedAtTheNextOne) {
  App app;
  // The sentinel object has no other reference, so it is freed at the first collection that runs.
  // __held stays reachable through window, so it outlives that collection. After its deletion,
  // 'held' must be reported within the next 15 s of churn.
  const std::string script = R"JS(
    window.__freed = [];
    const registry = new FinalizationRegistry((name) => window.__freed.push(name));
    // Garbage in small steps, yielding between them, until `done` or the time is up.
    const churn = async (done, ms) => {
      const end = performance.now() + ms;
      while (!done() && performance.now() < end) {
        for (let i = 0; i < 2000; i += 1) new Array(256).fill(i);
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      return done();
    };
    const hold = () => {
      window.__held = { rows: new Array(1000).fill('linha') };
      registry.register(window.__held, 'held');
      registry.register({ young: true }, 'sentinel');
    };
    hold();
    if (!await churn(() => window.__freed.includes('sentinel'), 15000)) return 'no collection ran';
    delete window.__held;
    return await churn(() => window.__freed.includes('held'), 15000) ? 'freed' : 'still held';
  )JS";
  // 40 s covers both 15 s churn phases with some margin.
  EXPECT_EQ(app.eval("main", script, 40s), "freed");
}
