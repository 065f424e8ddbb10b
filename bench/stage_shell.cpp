// Stage frame cost in the real shell (WebKitGTK): the same measurement as bench/stage.mjs, by wrapping the
// page's requestAnimationFrame; a frame counts as painted when it changed the document.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"

using zunivo::e2e::App;

namespace {

// What a burst costs apart from the page (shared with the Chromium benchmark).
std::string breakdown() {
  // Reads the script from the source tree, relative to ZUNIVO_SHELL_SOURCE_DIR; main evaluates it
  // in the page and reads only its "ingest" and "logged" fields.
  return zunivo::e2e::readFile(std::string(ZUNIVO_SHELL_SOURCE_DIR) + "/../bench/stageBurstParts.js");
}

// Nearest rank on a sorted copy: the index is floor(n * p), clamped to n - 1, and an empty list
// gives 0. With 5 values, p = 0.5 picks index 2 (the median), and p = 1.0 gives 5, clamped to 4
// (the maximum).
double percentile(std::vector<double> xs, double p) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  return xs[std::min(xs.size() - 1, static_cast<size_t>(xs.size() * p))];
}

// Script milliseconds of each wrapped frame; all holds every frame, split between quiet and
// painted by whether the document changed.
struct Frames {
  std::vector<double> quiet, painted, all;
};

// The page never clears __frames, so only distinct tags keep phases apart. The tag goes unescaped
// into a JavaScript string literal, so it must not contain a quote.
Frames collect(App& app, const std::string& tag) {
  const auto frames = app.eval("main", "return window.__frames.filter((f) => f.tag === '" + tag + "')");
  Frames out;
  for (const auto& f : frames) {
    const double dt = f["dt"].get<double>();
    out.all.push_back(dt);
    (f["painted"].get<bool>() ? out.painted : out.quiet).push_back(dt);
  }
  return out;
}

// The tag is set before the action runs, so frames the action causes are counted under it; the
// sleep lets those frames pile up before collect reads them.
void phase(App& app, const std::string& tag, const std::string& action, int ms) {
  app.eval("main", "window.__tag = '" + tag + "'; " + action + "; return true");
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int main() {
  // Under Xvfb the DMA-BUF renderer starves animation frames; the plain renderer paces them.
  App app({.env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}});
  // Waits until the clock no longer reads '07:00', so the round is already ticking when the idle
  // frames are recorded.
  app.waitFor("main", "document.getElementById('clock').textContent !== '07:00'", std::chrono::seconds(10));
  // Every callback passed to requestAnimationFrame after this is timed on its own. painted is true
  // when the observer holds records taken since the previous frame's takeRecords, so changes made
  // between frames are counted in the next frame.
  app.eval("main",
           "const frames = []; window.__frames = frames; window.__tag = '';"
           "const observer = new MutationObserver(() => {});"
           "observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });"
           "const raf = window.requestAnimationFrame.bind(window);"
           "window.requestAnimationFrame = (callback) => raf((time) => {"
           "  const t0 = performance.now(); callback(time); const dt = performance.now() - t0;"
           "  frames.push({ dt, at: t0, painted: observer.takeRecords().length > 0, tag: window.__tag });"
           "});"
           "return true");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The action is empty: only the tag changes, and the round's own clock drives the frames.
  phase(app, "idle", "", 4000);
  const auto idle = collect(app, "idle");
  std::printf("shell, idle running round: %zu frames, unchanged-frame median %.3f ms, p95 %.3f ms; %zu clock repaints, median %.3f ms\n",
              idle.all.size(), percentile(idle.quiet, 0.5), percentile(idle.quiet, 0.95), idle.painted.size(),
              percentile(idle.painted, 0.5));

  // the first votes of a page pay one-time costs; kept apart from the steady figures
  phase(app, "warm", "for (let i = 0; i < 4; i += 1) window.dispatchEvent(new KeyboardEvent('keydown', { key: i % 2 ? '1' : '2' }))",
        6000);
  const auto warm = collect(app, "warm");
  std::printf("shell, first votes of the page: %zu painted frames, max %.3f ms, median %.3f ms\n", warm.painted.size(),
              percentile(warm.painted, 1.0), percentile(warm.painted, 0.5));
  // Each painted frame of those first votes: its script time, and the time until the next frame began
  // (style, layout and painting of what the script changed show there).
  const auto firsts = app.eval("main",
                               "const f = window.__frames; const out = [];"
                               "f.forEach((x, i) => { if (x.tag === 'warm' && x.painted)"
                               "  out.push([x.dt, i + 1 < f.length ? f[i + 1].at - x.at : 0]); });"
                               "return out");
  std::string script, interval;
  // f[1] is the gap from this frame's start to the next recorded frame's start, and 0 for the last
  // frame. Both figures are truncated to whole milliseconds, so 3.9 prints as 3.
  for (const auto& f : firsts) {
    script += (script.empty() ? "" : ", ") + std::to_string(static_cast<int>(f[0].get<double>()));
    interval += (interval.empty() ? "" : ", ") + std::to_string(static_cast<int>(f[1].get<double>()));
  }
  std::printf("shell, first votes frame by frame: script %s ms; until the next frame %s ms\n", script.c_str(),
              interval.c_str());

  // All 30 keydowns are dispatched synchronously in one evaluation, alternating '2' and '1', so
  // both boxes get 15.
  phase(app, "typing",
        "for (let i = 0; i < 30; i += 1) window.dispatchEvent(new KeyboardEvent('keydown', { key: i % 2 ? '1' : '2' }))",
        6000);
  const auto typing = collect(app, "typing");
  std::printf("shell, both boxes typing, queues full: %zu frames, %zu painted; painted median %.3f ms, p95 %.3f ms, max %.3f ms\n",
              typing.all.size(), typing.painted.size(), percentile(typing.painted, 0.5),
              percentile(typing.painted, 0.95), percentile(typing.painted, 1.0));

  // One burst frame says little on a shared machine (a collection or a compile can land in it): take five.
  std::vector<double> burstFrames, after;
  // Each round uses its own tag, burst0 to burst4. The 1,000 keydowns, with keys cycling 1 to 4,
  // run inside one wrapped animation callback, so their whole cost lands in that frame's dt.
  for (int i = 0; i < 5; ++i) {
    const std::string tag = "burst" + std::to_string(i);
    phase(app, tag,
          "requestAnimationFrame(() => { for (let i = 0; i < 1000; i += 1)"
          " window.dispatchEvent(new KeyboardEvent('keydown', { key: String((i % 4) + 1) })); })",
          3000);
    auto burst = collect(app, tag).all;
    // The longest frame is taken as the burst frame and the rest are pooled as the frames after
    // it. Frames [0.2, 40, 0.3] give 40 here, and 0.2 and 0.3 go into after. A round with no
    // frames adds nothing.
    const auto biggest = std::max_element(burst.begin(), burst.end());
    if (biggest == burst.end()) continue;
    burstFrames.push_back(*biggest);
    burst.erase(biggest);
    after.insert(after.end(), burst.begin(), burst.end());
  }
  std::string each;
  for (const double ms : burstFrames) each += (each.empty() ? "" : ", ") + std::to_string(static_cast<int>(ms));
  std::printf("shell, burst of 1000 gifts inside one frame, 5 times: that frame %s ms (median %.3f ms, max %.3f ms); "
              "following %zu frames max %.3f ms, median %.3f ms\n",
              each.c_str(), percentile(burstFrames, 0.5), percentile(burstFrames, 1.0), after.size(),
              percentile(after, 1.0), percentile(after, 0.5));
  const auto parts = app.eval("main", breakdown());
  // Only the page's synchronous cost of 1,000 emit calls is timed; whatever the shell does after
  // receiving them is not.
  const auto emits = app.eval("main",
                              "const t0 = performance.now();"
                              "for (let i = 0; i < 1000; i += 1) __ZUNIVO_SHELL__.emit('bench:noop', { seq: i, message: 'x' });"
                              "return performance.now() - t0");
  std::printf("shell, 1000 gifts outside the page: ingest %.1f ms, log entries %.1f ms, 1000 bridge emits %.1f ms\n",
              parts["ingest"].get<double>(), parts["logged"].get<double>(), emits.get<double>());
  // The tones are started and not awaited, and rejections are swallowed so a failing audio start
  // cannot fail the evaluation. The average therefore covers only the synchronous start of each
  // call.
  const auto tones = app.eval("main",
                              "const { urnaAudio } = await import('./js/urnaSound.mjs');"
                              "const t0 = performance.now();"
                              "for (let i = 0; i < 20; i += 1) urnaAudio.tone({ volume: 0.0001 }).catch(() => {});"
                              "return (performance.now() - t0) / 20");
  std::printf("shell, starting one tone: %.2f ms\n", tones.get<double>());
  std::printf("(performance.now() in WebKit is coarsened; targets: painted median <= 2 ms, idle median <= 0.1 ms, no frame > 16 ms)\n");
  return 0;
}
