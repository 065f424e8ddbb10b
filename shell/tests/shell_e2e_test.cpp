// The real application under Xvfb: windows, bridge, commands, events and the content-security policy.
#include <gtest/gtest.h>

#include "tests/e2e_harness.h"

using zunivo::e2e::App;
using zunivo::e2e::js;

TEST(ShellBoot, BothWindowsLoadFromTheAssetStoreAndThePanelStartsHidden) {
  App app;
  EXPECT_EQ(app.eval("main", "return location.href"), "zunivo://app/desktop.html");
  EXPECT_EQ(app.eval("panel", "return location.href"), "zunivo://app/panel.html");
  EXPECT_EQ(app.eval("main", "return document.title"), "Zunivo");
  EXPECT_TRUE(app.visible("main"));
  EXPECT_FALSE(app.visible("panel"));
  EXPECT_EQ(app.eval("main", "return await __ZUNIVO_SHELL__.version()"), "0.1.0");
  EXPECT_EQ(app.eval("main", "return await __ZUNIVO_SHELL__.invoke('startup_request')"), nullptr);

  EXPECT_EQ(app.eval("main", "return await __ZUNIVO_SHELL__.invoke('panel_open')"), nullptr);
  app.waitFor("main", "true");
  EXPECT_TRUE(app.visible("panel"));
}
