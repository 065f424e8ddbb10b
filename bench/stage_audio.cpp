// What the stage's sounds cost the web process over time, one sound path at a time: the real application
// (no agent, no gifts) while the stage page plays one vote's sounds (typing beep + confirmation chord) eight
// times a second through the chosen path. Paths (ZUNIVO_AUDIO_PATHS, comma-separated):
//   engine       the stage's own audio engine (playDigit + playConfirma), whatever it does now
//   oscillators  raw Web Audio: an oscillator and a gain per tone, disconnected when they end
//   buffers      raw Web Audio: both sounds rendered once into buffers, one buffer source per sound
//   continuous   raw Web Audio: one looping buffer source that sounds the whole time, nothing per vote
//   mixer        raw Web Audio: the stage's mixer node alone, two play messages per vote
//   timers       no audio: a one-shot timer and a promise per sound, as waits once were
//   promises     no audio: an async function and a promise per sound, no timer
//   ticker       no audio: a 20 ms repeating timer running the whole time
//   idle         a running audio context that plays nothing
//   asleep       an audio context opened, then suspended
//   none         no audio at all
// ZUNIVO_AUDIO_MINUTES sets each path's length (3 by default). Before the paths, the first vote of a
// stage at rest: the longest frame gap while it types and confirms, and how long its beep waits for the
// sleeping output to run (the audio clock moving again). Prints figures; never passes or fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_tree.h"
#include "tests/e2e_harness.h"

using zunivo::e2e::App;
using Clock = std::chrono::steady_clock;

namespace {

// Page-side storm for each path: a function that plays one vote's sounds.
const char* kRawSetup = R"JS(
  const ctx = new AudioContext(); await ctx.resume();
  const tones = [[880, 0.05, 0.04, 0], [1046, 0.07, 0.07, 0], [1318, 0.07, 0.07, 0.08], [1568, 0.18, 0.09, 0.16]];
  const release = (...nodes) => nodes.forEach((n) => { try { n.disconnect(); } catch {} });
  const render = async (list) => {
    const length = Math.ceil(Math.max(...list.map(([, d, , at]) => d + at)) * ctx.sampleRate);
    const off = new OfflineAudioContext(1, length, ctx.sampleRate);
    for (const [f, d, v, at] of list) {
      const o = off.createOscillator(); const g = off.createGain();
      o.type = 'square'; o.frequency.value = f;
      g.gain.setValueAtTime(v, at); g.gain.exponentialRampToValueAtTime(0.0001, at + d);
      o.connect(g); g.connect(off.destination); o.start(at); o.stop(at + d);
    }
    return off.startRendering();
  };
)JS";

std::string storm(const std::string& path) {
  std::string play;
  if (path == "engine") {
    play = "const s = await import('./js/urnaSound.mjs'); const vote = () => { s.playDigit(); s.playConfirma(); };";
  } else if (path == "oscillators") {
    play = std::string(kRawSetup) + R"JS(
      const vote = () => { for (const [f, d, v, at] of tones) {
        const o = ctx.createOscillator(); const g = ctx.createGain(); const t = ctx.currentTime + at;
        o.type = 'square'; o.frequency.value = f;
        g.gain.setValueAtTime(v, t); g.gain.exponentialRampToValueAtTime(0.0001, t + d);
        o.connect(g); g.connect(ctx.destination); o.onended = () => release(o, g); o.start(t); o.stop(t + d);
      } };)JS";
  } else if (path == "buffers") {
    play = std::string(kRawSetup) + R"JS(
      const digit = await render(tones.slice(0, 1)); const chord = await render(tones.slice(1));
      const once = (b) => { const s = ctx.createBufferSource(); s.buffer = b; s.connect(ctx.destination);
        s.onended = () => release(s); s.start(); };
      const vote = () => { once(digit); once(chord); };)JS";
  } else if (path == "continuous") {
    play = std::string(kRawSetup) + R"JS(
      const s = ctx.createBufferSource(); s.buffer = await render(tones.slice(1)); s.loop = true;
      s.connect(ctx.destination); s.start(); const vote = () => {};)JS";
  } else if (path == "mixer") {
    play = std::string(kRawSetup) + R"JS(
      await ctx.audioWorklet.addModule('./js/toneMixer.js');
      const node = new AudioWorkletNode(ctx, 'zunivo-mixer', { numberOfInputs: 0, outputChannelCount: [2] });
      node.connect(ctx.destination);
      const [digit, chord] = [await render(tones.slice(0, 1)), await render(tones.slice(1))];
      node.port.postMessage({ type: 'sound', key: 'd', channels: [digit.getChannelData(0)] });
      node.port.postMessage({ type: 'sound', key: 'c', channels: [chord.getChannelData(0)] });
      const vote = () => { node.port.postMessage({ type: 'play', key: 'd', gain: 1 });
        node.port.postMessage({ type: 'play', key: 'c', gain: 1 }); };)JS";
  } else if (path == "timers") {
    play = R"JS(const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      const vote = () => { (async () => { await wait(50); })(); (async () => { await wait(340); })(); };)JS";
  } else if (path == "promises") {
    play = R"JS(const settle = () => new Promise((r) => queueMicrotask(r));
      const vote = () => { (async () => { await settle(); })(); (async () => { await settle(); })(); };)JS";
  } else if (path == "ticker") {
    play = "let n = 0; setInterval(() => { n += 1; }, 20); const vote = () => {};";
  } else if (path == "asleep") {
    play = "const ctx = new AudioContext(); await ctx.resume(); await ctx.suspend(); const vote = () => {};";
  } else if (path == "idle") {
    play = "const ctx = new AudioContext(); await ctx.resume(); const vote = () => {};";
  } else {
    play = "const vote = () => {};";
  }
  return play + " window.__votes = 0; setInterval(() => { vote(); window.__votes += 1; }, 125); return true";
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!std::getenv("DISPLAY")) {
    std::printf("stage_audio: skipped (no display; run under xvfb-run)\n");
    return 0;
  }
  const char* minutes_env = std::getenv("ZUNIVO_AUDIO_MINUTES");
  const double minutes = minutes_env ? std::max(0.5, std::atof(minutes_env)) : 3.0;
  const char* paths_env = std::getenv("ZUNIVO_AUDIO_PATHS");
  std::vector<std::string> paths;
  std::stringstream list(paths_env ? paths_env : "engine,oscillators,buffers,idle");
  for (std::string p; std::getline(list, p, ',');) paths.push_back(p);

  try {
    App app({.env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}});
    app.eval("main", "window.__audio = (await import('./js/urnaSound.mjs')).urnaAudio; return true");
    app.waitFor("main", "window.__audio.counts().context === 'suspended'", std::chrono::seconds(30));
    app.eval("main",
             "window.__gaps = []; window.__wake = null; let last = performance.now();"
             "const frame = (t) => { window.__gaps.push(t - last); last = t; requestAnimationFrame(frame); };"
             "requestAnimationFrame(frame);"
             "const asleep = window.__audio.counts().time; let asked = null;"
             "const tone = window.__audio.tone; window.__audio.tone = (o) => { asked = asked ?? performance.now();"
             " return tone(o); };"
             "const poll = setInterval(() => { if (asked !== null && window.__audio.counts().time > asleep) {"
             " window.__wake = performance.now() - asked; clearInterval(poll); } }, 1);"
             "return true");
    app.key("main", "1");
    app.waitFor("main", "document.getElementById('total-points').textContent === '1' && window.__wake !== null",
                std::chrono::seconds(10));
    const auto first = app.eval("main",
                                "const g = window.__gaps.slice(1).sort((a, b) => a - b);"
                                "return [g[g.length - 1], g[Math.floor(g.length / 2)], window.__wake]");
    std::printf(
        "stage_audio first vote at rest: longest frame gap %.1f ms (median %.1f ms); the beep's output"
        " ran again %.1f ms after it was asked for (from a 1 ms poll)\n",
        first[0].get<double>(), first[1].get<double>(), first[2].get<double>());
  } catch (const std::exception& e) {
    std::printf("stage_audio first vote could not run: %s\n", e.what());
  }

  for (const auto& path : paths) {
    try {
      App app({.env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}});
      // The page warms its own engine at start; let that settle before the first sample.
      std::this_thread::sleep_for(std::chrono::seconds(5));
      const auto rest = app.eval("main", "return (await import('./js/urnaSound.mjs')).urnaAudio.counts().context");
      app.eval("main", storm(path), std::chrono::seconds(30));
      std::map<pid_t, std::vector<double>> own;
      const auto start = Clock::now();
      const auto end = start + std::chrono::duration<double, std::ratio<60>>(minutes);
      while (true) {
        for (const pid_t pid : zunivo::bench::process_tree(app.pid())) {
          if (zunivo::bench::process_name(pid) == "WebKitWebProces") own[pid].push_back(zunivo::bench::rollup(pid).own);
        }
        if (Clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::seconds(10));
      }
      const auto votes = app.eval("main", "return window.__votes");
      std::printf(
          "stage_audio %-12s %.1f min, %s votes (stage's own context at rest: %s); web processes' own"
          " memory (MB):\n",
          path.c_str(), minutes, votes.dump().c_str(), rest.dump().c_str());
      for (const auto& [pid, samples] : own) {
        // growth over the last three quarters: after the warm-up quarter, to the end
        const double quarter = samples[samples.size() / 4];
        std::printf(
            "    WebProcess %-7d start %6.1f  at 1/4 %6.1f  end %6.1f  growth over last 3/4 %+6.1f"
            " (%+.1f MB/min)\n",
            pid, samples.front(), quarter, samples.back(), samples.back() - quarter,
            (samples.back() - quarter) / (minutes * 0.75));
      }
    } catch (const std::exception& e) {
      std::printf("stage_audio %s could not run: %s\n", path.c_str(), e.what());
    }
  }
  return 0;
}
