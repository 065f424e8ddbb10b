// The stage animates from animation frames: with no GPU (Xvfb, virtual machines) the web view must still
// deliver them at a display-like rate, with no renderer setting from the user.
#include <gtest/gtest.h>


#include "tests/e2e_harness.h"

using zunivo::e2e::App;

TEST(Frames, StageGetsAnimationFramesWithoutRendererOverrides) {
  App app;
  const auto frames = app.eval("main", R"(
    let count = 0;
    const started = performance.now();
    await new Promise((resolve) => {
      const step = () => { count += 1; if (performance.now() - started < 1000) requestAnimationFrame(step); else resolve(); };
      requestAnimationFrame(step);
    });
    return count;
  )");
  EXPECT_GE(frames.get<int>(), 20) << "animation frames in one second";
}
