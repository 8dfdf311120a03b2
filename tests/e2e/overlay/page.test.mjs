// The caption page in headless Chromium, served and fed by the real overlay server.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PageHost, launchBrowser, sleep, waitInPage } from "./harness.mjs";

// Records class changes of the caption's words and every media start, from before the page runs.
const RECORDER = () => {
  window.__changes = [];
  window.__plays = [];
  window.__pauses = [];
  const pause = HTMLMediaElement.prototype.pause;
  HTMLMediaElement.prototype.pause = function () {
    window.__pauses.push(this.currentSrc || this.src);
    return pause.call(this);
  };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    const entry = { src: this.currentSrc || this.src, muted: this.muted, tag: this.tagName };
    window.__plays.push(entry);
    const started = play.call(this);
    started.then(
      () => (entry.ok = true),
      (e) => (entry.error = String(e)),
    );
    return started;
  };
  document.addEventListener("DOMContentLoaded", () => {
    const line = document.getElementById("line");
    new MutationObserver((records) => {
      const t = performance.now();
      for (const r of records) {
        if (r.type !== "attributes" || r.target.parentNode !== line) continue;
        const i = Array.prototype.indexOf.call(line.children, r.target);
        window.__changes.push({ t, i, cls: r.target.className });
      }
    }).observe(line, { subtree: true, attributes: true, attributeFilter: ["class"] });
  });
};

let browser;
let media;

before(async () => {
  browser = await launchBrowser();
  media = mkdtempSync(join(tmpdir(), "lirra-page-media-"));
  for (const [name, seconds] of [["one.webm", 1], ["three.webm", 3]]) {
    execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i",
      `color=c=red:s=160x90:d=${seconds}:r=10`, "-c:v", "libvpx", "-b:v", "100k",
      join(media, name)]);
  }
  writeFileSync(join(media, "dot.gif"),
    Buffer.from("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==", "base64"));
});

after(async () => {
  await browser?.close();
  rmSync(media, { recursive: true, force: true });
});

// A fresh server and one page connected to it.
async function open(viewport = { width: 1280, height: 720 }) {
  const host = await PageHost.start();
  const page = await browser.newPage();
  await page.setViewportSize(viewport);
  await page.addInitScript(RECORDER);
  const requests = [];
  page.on("request", (r) => requests.push(new URL(r.url()).pathname));
  await page.goto(host.url);
  await host.waitForPages(1);
  return {
    host,
    page,
    requests,
    async close() {
      await page.close();
      host.stop();
    },
  };
}

// The schedule the server computes: words weighted by their length in characters.
function schedule(text, duration) {
  const words = text.trim().split(/\s+/);
  const total = words.reduce((n, w) => n + [...w].length, 0);
  let sum = 0;
  return words.map((w) => {
    const start = (sum / total) * duration;
    sum += [...w].length;
    return { w, start, end: (sum / total) * duration };
  });
}

const TOLERANCE_MS = 150;  // a frame or two, with room for a loaded machine

test("karaoke words go pending, active, done in order and in time", async () => {
  const { host, page, close } = await open();
  try {
    const text = "alpha be gamma delta epsilon";
    await host.send({ op: "speak", text, duration: 2.5 });
    const shot = process.env.LIRRA_SCREENSHOT_DIR;
    if (shot) {
      await sleep(1100);
      await page.evaluate(() => {
        document.body.style.background = "linear-gradient(135deg, #1d2b4a, #4a2b5e)";
      });
      await page.screenshot({ path: join(shot, "overlay-caption.png") });
      await page.evaluate(() => (document.body.style.background = ""));
    }
    await waitInPage(page, () => window.__changes.filter((c) => c.cls === "w done").length === 5);
    const changes = await page.evaluate(() => window.__changes);
    const words = schedule(text, 2.5);
    const t0 = changes.find((c) => c.i === 0 && c.cls === "w active").t;
    words.forEach((word, i) => {
      const mine = changes.filter((c) => c.i === i).map((c) => c.cls);
      assert.deepEqual(mine.filter((c) => c !== "w"), ["w active", "w done"], `word ${i}`);
      const active = changes.find((c) => c.i === i && c.cls === "w active").t - t0;
      const done = changes.find((c) => c.i === i && c.cls === "w done").t - t0;
      assert.ok(Math.abs(active - word.start * 1000) < TOLERANCE_MS, `${word.w} active at ${active}`);
      assert.ok(Math.abs(done - word.end * 1000) < TOLERANCE_MS, `${word.w} done at ${done}`);
    });
    // Visible for the clip plus the tail (2.5 + 1.2 s), then hidden.
    assert.ok(await page.evaluate(() => document.getElementById("viewport").classList.contains("show")));
    await waitInPage(page, () => !document.getElementById("viewport").classList.contains("show"));
    assert.ok(!(await page.evaluate(() => document.getElementById("box").classList.contains("lit"))));
  } finally {
    await close();
  }
});

test("typewriter hides pending words without moving any word", async () => {
  const { host, page, close } = await open({ width: 700, height: 500 });
  try {
    await host.send({ op: "style", changes: { reveal: "typewriter" } });
    await host.send({ op: "speak", text: "one two three four five six seven eight nine ten", duration: 2 });
    await waitInPage(page, () => document.querySelectorAll("#line .w.active").length === 1 &&
      document.querySelectorAll("#line .w.done").length >= 3);
    const layout = () => [...document.querySelectorAll("#line .w")].map((w) => ({
      x: w.offsetLeft, y: w.offsetTop, cls: w.className, visibility: getComputedStyle(w).visibility,
    }));
    const mid = await page.evaluate(layout);
    const pending = mid.filter((w) => w.cls === "w hidden");
    assert.ok(pending.length >= 2, JSON.stringify(mid));
    for (const w of pending) assert.equal(w.visibility, "hidden");
    for (const w of mid.filter((w) => w.cls === "w done")) assert.equal(w.visibility, "visible");
    await waitInPage(page, () => document.querySelectorAll("#line .w.done").length === 10);
    const end = await page.evaluate(layout);
    assert.deepEqual(mid.map((w) => [w.x, w.y]), end.map((w) => [w.x, w.y]));
  } finally {
    await close();
  }
});

test("a long line scrolls so the spoken row is the lowest of two; a short one never moves", async () => {
  const { host, page, close } = await open({ width: 520, height: 600 });
  try {
    await host.send({ op: "style", changes: { font_px: "36", rows: "2" } });
    const text = Array.from({ length: 36 }, (_, i) => `word${i}`).join(" ");
    await host.send({ op: "speak", text, duration: 4 });
    const samples = [];
    for (let k = 0; k < 30; k++) {
      await sleep(120);
      samples.push(await page.evaluate(() => {
        const line = document.getElementById("line");
        const spans = [...line.children];
        const active = spans.findIndex((s) => s.classList.contains("active"));
        const rows = [...new Set(spans.map((s) => s.offsetTop))].sort((a, b) => a - b);
        const m = /translateY\((-?[\d.]+)px\)/.exec(line.style.transform);
        return {
          row: active < 0 ? -1 : rows.indexOf(spans[active].offsetTop),
          rows,
          scroll: m ? 0 - Number(m[1]) : 0,
          visible: document.getElementById("viewport").clientHeight,
        };
      }));
    }
    const seen = samples.filter((s) => s.row >= 0);
    assert.ok(seen.length > 10);
    assert.ok(seen[0].rows.length >= 5, `only ${seen[0].rows.length} rows`);
    assert.ok(Math.max(...seen.map((s) => s.row)) >= 4);
    for (const s of seen) {
      const rowHeight = s.rows[1] - s.rows[0];
      if (s.row === 0) assert.equal(s.scroll, 0);
      else assert.ok(Math.abs(s.rows[s.row] + rowHeight - s.scroll - s.visible) <= 1, JSON.stringify(s));
    }

    await host.send({ op: "speak", text: "short line", duration: 1 });
    for (let k = 0; k < 8; k++) {
      await sleep(100);
      assert.equal(await page.evaluate(() => document.getElementById("line").style.transform), "translateY(0px)");
    }
  } finally {
    await close();
  }
});

test("the speaker name shows as plain text, also without words", async () => {
  const { host, page, close } = await open();
  try {
    await host.send({ op: "style", changes: { show_label: "on" } });
    await host.send({ op: "speak", text: "", audio: 0.3, label: "<b>Ann</b><img src=x onerror=window.__pwned=1>" });
    await waitInPage(page, () => document.getElementById("label").classList.contains("show"));
    const label = await page.evaluate(() => {
      const el = document.getElementById("label");
      return { text: el.textContent, children: el.children.length, color: getComputedStyle(el).color };
    });
    assert.equal(label.text, "<b>Ann</b><img src=x onerror=window.__pwned=1>");
    assert.equal(label.children, 0);
    assert.equal(label.color, "rgb(139, 233, 253)");
    // Name line and panel stay up for the hold plus the tail (2.5 + 1.2 s).
    await sleep(2500);
    assert.ok(await page.evaluate(() => document.getElementById("viewport").classList.contains("show")));
    await waitInPage(page, () => !document.getElementById("label").classList.contains("show"), undefined, 5000);

    // A caption that holds markup stays text.
    await host.send({ op: "speak", text: "<script>window.__pwned=1</script> <b>bold</b>", duration: 1 });
    await waitInPage(page, () => document.querySelectorAll("#line .w").length === 2);
    const words = await page.evaluate(() => ({
      texts: [...document.querySelectorAll("#line .w")].map((w) => w.textContent),
      elements: document.querySelectorAll("#line script, #line b, #label img").length,
      pwned: window.__pwned,
    }));
    assert.deepEqual(words, {
      texts: ["<script>window.__pwned=1</script>", "<b>bold</b>"],
      elements: 0,
      pwned: undefined,
    });
  } finally {
    await close();
  }
});

test("a style frame restyles without a reload; a kind colour wins until the next line", async () => {
  const { host, page, close } = await open();
  try {
    await page.evaluate(() => (window.__loaded = "first"));
    await host.send({ op: "style", changes: { kind_colors: "on" } });
    await host.send({ op: "speak", text: "cheering loudly", duration: 4, kind: "cheer" });
    const activeStyle = () => {
      const w = document.querySelector("#line .w.active");
      return w && { color: getComputedStyle(w).color, transform: getComputedStyle(w).transform };
    };
    await waitInPage(page, () => document.querySelector("#line .w.active"));
    await sleep(300);
    assert.equal((await page.evaluate(activeStyle)).color, "rgb(241, 250, 140)");
    assert.notEqual((await page.evaluate(activeStyle)).transform, "none");

    await host.send({ op: "style", changes: { highlight_color: "#ff0000", highlight_pop: "off" } });
    await sleep(400);
    const restyled = await page.evaluate(activeStyle);
    assert.equal(restyled.color, "rgb(241, 250, 140)", "the cheer colour still wins");
    assert.ok(restyled.transform === "none" || restyled.transform === "matrix(1, 0, 0, 1, 0, 0)", restyled.transform);
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--lirra-hl").trim()), "#ff0000");

    await host.send({ op: "speak", text: "plain words", duration: 2 });
    await waitInPage(page, () => document.querySelector("#line .w.active")?.textContent === "plain");
    await sleep(300);
    assert.equal((await page.evaluate(activeStyle)).color, "rgb(255, 0, 0)");
    assert.equal(await page.evaluate(() => window.__loaded), "first");
  } finally {
    await close();
  }
});

test("a newer media alert is not cut short by the older video's end", async () => {
  const { host, page, close } = await open();
  try {
    await host.send({ op: "media", path: join(media, "one.webm"), kind: "video", duration: 5, muted: true });
    await waitInPage(page, () => document.querySelector("#media-box.show video"));
    await sleep(400);
    const second = Date.now();
    await host.send({ op: "media", path: join(media, "three.webm"), kind: "video", duration: 5, pos: "bottom-right", size: 25 });
    await waitInPage(page, () => document.querySelector("#media-box video")?.src.endsWith("/media/2.webm"));
    // Past the first video's end: the second still shows.
    await sleep(1600);
    assert.ok(await page.evaluate(() => document.getElementById("media-box").classList.contains("show")));
    const placed = await page.evaluate(() => {
      const box = document.getElementById("media-box").getBoundingClientRect();
      const video = document.querySelector("#media-box video");
      return { right: box.right, bottom: box.bottom, width: box.width, muted: video.muted };
    });
    assert.ok(placed.right > 1280 * 0.9 && placed.bottom > 720 * 0.8, JSON.stringify(placed));
    assert.ok(Math.abs(placed.width - 1280 * 0.25) <= 1);
    assert.equal(placed.muted, false);
    // It hides at its own end (3 s), before its 5 s timer, and is emptied after the fade.
    await waitInPage(page, () => !document.getElementById("media-box").classList.contains("show"), undefined, 8000);
    assert.ok(Date.now() - second < 4900, `hid after ${Date.now() - second} ms`);
    await waitInPage(page, () => document.getElementById("media-box").children.length === 0);
  } finally {
    await close();
  }
});

test("a media alert of size 0 and duration 0 shows at 40% width for 5 s", async () => {
  const { host, page, close } = await open();
  try {
    const shown = Date.now();
    await host.send({ op: "media", path: join(media, "dot.gif"), kind: "gif", size: 0, duration: 0 });
    await waitInPage(page, () => document.querySelector("#media-box.show img"));
    const width = await page.evaluate(() => document.getElementById("media-box").getBoundingClientRect().width);
    assert.ok(Math.abs(width - 1280 * 0.4) <= 1, `width ${width}`);
    await sleep(Math.max(0, 4000 - (Date.now() - shown)));
    assert.ok(await page.evaluate(() => document.getElementById("media-box").classList.contains("show")));
    await waitInPage(page, () => !document.getElementById("media-box").classList.contains("show"), undefined, 4000);
    assert.ok(Date.now() - shown >= 4800);
  } finally {
    await close();
  }
});

test("a speak frame's clip plays in the page; a stop frame silences and hides", async () => {
  const { host, page, requests, close } = await open();
  try {
    await host.send({ op: "speak", text: "sound check", duration: 3, audio: 3 });
    const played = await waitInPage(page, () => window.__plays.find((p) => p.tag === "AUDIO" && (p.ok || p.error)));
    assert.ok(played.src.endsWith("/audio/1.wav"), played.src);
    assert.equal(played.ok, true, played.error);
    assert.ok(requests.includes("/audio/1.wav"));
    // A sound effect: audio without a caption.
    await host.send({ op: "speak", text: "", audio: 0.5 });
    await waitInPage(page, () => window.__plays.some((p) => p.src.endsWith("/audio/2.wav")));
    assert.ok(!(await page.evaluate(() => document.getElementById("viewport").classList.contains("show"))));

    await host.send({ op: "speak", text: "to be stopped", duration: 3, audio: 3 });
    await waitInPage(page, () => window.__plays.some((p) => p.src.endsWith("/audio/3.wav") && p.ok));
    await host.send({ op: "clear" });
    await waitInPage(page, () => !document.getElementById("viewport").classList.contains("show"));
    await waitInPage(page, () => window.__pauses.some((src) => src.endsWith("/audio/3.wav")));
  } finally {
    await close();
  }
});
