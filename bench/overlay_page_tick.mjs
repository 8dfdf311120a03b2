// The caption page's per-frame cost in Chromium: every animation-frame callback is timed with
// the browser's own performance timeline (User Timing measures) while a 60-word line plays, and
// again for an empty callback loop in the same run (the baseline).
// Usage: bench/overlay_page_tick.sh [build dir]
import { PageHost, launchBrowser, sleep } from "../tests/e2e/overlay/harness.mjs";

const TIMED_RAF = () => {
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    raf((t) => {
      const name = callback.__baseline ? "baseline" : "tick";
      const start = performance.now();
      try {
        callback(t);
      } finally {
        performance.measure(name, { start, end: performance.now() });
      }
    });
};

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = sorted.reduce((n, v) => n + v, 0) / sorted.length;
  return { frames: sorted.length, mean, p95: sorted[Math.floor(sorted.length * 0.95)], max: sorted.at(-1) };
}

const host = await PageHost.start();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.addInitScript(TIMED_RAF);
  await page.goto(host.url);
  await host.waitForPages(1);
  const text = Array.from({ length: 60 }, (_, i) => `word${i}${"x".repeat(i % 6)}`).join(" ");
  for (let round = 0; round < 3; round++) {
    await host.send({ op: "speak", text, duration: 6 });
    await sleep(6500);
  }
  const ticks = await page.evaluate(() =>
    performance.getEntriesByName("tick", "measure").map((m) => m.duration));
  await page.evaluate(() => new Promise((resolve) => {
    let left = 600;
    const empty = () => {
      if (--left > 0) requestAnimationFrame(empty);
      else resolve();
    };
    empty.__baseline = true;
    requestAnimationFrame(empty);
  }));
  const baseline = await page.evaluate(() =>
    performance.getEntriesByName("baseline", "measure").map((m) => m.duration));
  const tick = stats(ticks);
  const base = stats(baseline);
  const fmt = (s) => `frames ${s.frames}, mean ${s.mean.toFixed(3)} ms, p95 ${s.p95.toFixed(3)} ms, max ${s.max.toFixed(3)} ms`;
  console.log(`tick (60-word line): ${fmt(tick)}`);
  console.log(`empty callback:      ${fmt(base)}`);
  console.log(`tick / empty (mean): ${(tick.mean / Math.max(base.mean, 1e-3)).toFixed(1)}x`);
  console.log(tick.p95 < 2 ? "PASS: p95 tick under 2 ms" : "FAIL: p95 tick at or over 2 ms");
} finally {
  await browser.close();
  host.stop();
}
