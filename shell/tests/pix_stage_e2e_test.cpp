// The web edition's Pix stage inside the real application: it comes from the embedded asset store
// under the shell's policy, and there it never registers the service worker (the overlay already is a
// native app) nor reaches for a vote server.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/e2e_harness.h"

using zunivo::e2e::App;

namespace {

const std::map<std::string, std::string> kRenderer{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};

TEST(PixStage, RunsFromTheAssetStoreWithoutTheServiceWorker) {
  App app({.env = kRenderer});
  app.navigate("main", "/index.html");
  app.waitFor("main",
              "location.pathname === '/index.html' && document.readyState === 'complete' && "
              "document.querySelector('#urna-left .keys') !== null");
  // no vote server behind the shell: the stage waits in its Pix chrome, saying it is reconnecting
  app.waitFor("main",
              "document.getElementById('mode-note').textContent === 'Sem conexão com o servidor · reconectando…'");
  EXPECT_EQ(app.eval("main", "return document.getElementById('vote-now').hidden"), true);
  EXPECT_EQ(app.eval("main", "return document.getElementById('hint').textContent"), "1 real = 1 voto · mínimo R$ 5");
  EXPECT_EQ(app.eval("main", "return (await import('/js/pwa.mjs')).registerPwa(window)"), false);
  EXPECT_EQ(app.eval("main",
                     "return navigator.serviceWorker ? (await navigator.serviceWorker.getRegistrations()).length : 0"),
            0);
  // the other web pages load from the store too
  for (const char* page : {"/voto.html", "/admin.html", "/og.html"}) {
    app.navigate("main", page);
    app.waitFor("main", std::string("location.pathname === '") + page + "' && document.readyState === 'complete'");
  }
  EXPECT_EQ(app.eval("main", "return document.title"), "13 × 22 · Cada real é um voto");
}

}  // namespace
