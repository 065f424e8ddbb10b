// The stage's sounds in the real application: every vote still sounds through the web view's audio output,
// the context sleeps at rest and wakes for the next vote without losing its first sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e_harness.h"

namespace fs = std::filesystem;
using zunivo::e2e::App;

namespace {

const std::map<std::string, std::string> kRenderer{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};

std::string rule(const std::string& id, const std::string& name, const std::string& urna, const std::string& sound) {
  return R"({"id":")" + id + R"(","names":[")" + name + R"("],"urna":")" + urna +
         R"(","pointsPerUnit":1,"enabled":true,"comboMode":"batch","animation":"sem-mao","effect":"brilho","sound":")" +
         sound + R"(","soundVolume":1})";
}

// The page's own engine (the module instance the stage uses), reachable from synchronous conditions.
const char* kCounts = "return window.__audio.counts()";

}  // namespace

TEST(StageAudio, EveryVoteSoundsAndWakesTheSleepingOutput) {
  App app({.env = kRenderer});
  // the left box's rule plays the chord, the right one's is silent (its typing beep still sounds)
  std::ofstream(app.configDir() / "config.json") << R"({"version":1,"rules":[)" +
                                                        rule("branca", "rosa branca", "left", "default") + "," +
                                                        rule("rosa", "rosa", "right", "silent") + "]}";
  app.reloadStage();
  app.waitFor("main", "document.getElementById('clock').textContent !== '07:00'");

  app.eval("main", "window.__audio = (await import('./js/urnaSound.mjs')).urnaAudio; return true");
  // at rest the context is made but asleep, with the one node that plays every sound
  app.waitFor("main", "window.__audio.counts().context === 'suspended' && window.__audio.counts().mixer");
  EXPECT_EQ(app.eval("main", kCounts)["started"], 0);

  // one vote wakes it: its typing beep and its chord, both started
  app.key("main", "1");
  app.waitFor("main", "document.querySelector('#board-left .pts').textContent === '1'", 6s);
  auto counts = app.eval("main", kCounts);
  EXPECT_EQ(counts["started"], 2);
  EXPECT_EQ(counts["context"], "running");
  // the output really renders: its clock runs past the chord's end (a stuck or sleeping one stands still)
  const double after_chord = counts["time"].get<double>() + 0.34;
  app.waitFor("main", "window.__audio.counts().time > " + std::to_string(after_chord), 3s);

  // put to sleep as a quiet stretch would
  app.waitFor("main", "window.__audio.counts().playing === 0");
  EXPECT_TRUE(app.eval("main", "return window.__audio.sleep()").get<bool>());
  app.waitFor("main", "window.__audio.counts().context === 'suspended'");
  const double asleep = app.eval("main", kCounts)["time"].get<double>();

  // the next vote (a silent rule) wakes it for its typing beep, and only that beep plays
  app.key("main", "2");
  app.waitFor("main", "document.querySelector('#board-right .pts').textContent === '1'", 6s);
  app.waitFor("main",
              "window.__audio.counts().context === 'running' && window.__audio.counts().time > " +
                  std::to_string(asleep + 0.05),
              3s);
  EXPECT_EQ(app.eval("main", kCounts)["started"], 3);
  EXPECT_EQ(app.eval("main", "return document.querySelector('#board-right .pts').textContent"), "1");
}
