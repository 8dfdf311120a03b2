// The browser side of the window test: opens the overlay page at the address given, writes the
// ready file once its event stream is open, then waits for a spoken line to show its words and
// for the page to fetch that line's clip. Prints "WORDS: ..." and "AUDIO: <path>".
// Usage: node window_page.mjs URL READY_FILE
import { writeFileSync } from "node:fs";
import { launchBrowser, waitInPage } from "./harness.mjs";

const [url, readyFile] = process.argv.slice(2);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  const audio = [];
  let streamOpen = false;
  page.on("request", (r) => {
    const path = new URL(r.url()).pathname;
    if (path === "/events") streamOpen = true;
    if (path.startsWith("/audio/")) audio.push(path);
  });
  await page.goto(url);
  while (!streamOpen) await new Promise((r) => setTimeout(r, 50));
  writeFileSync(readyFile, "ready");
  await waitInPage(page, () => document.querySelectorAll("#line .w").length > 0, undefined, 150000);
  await waitInPage(page, () => document.querySelector("#line .w.active, #line .w.done"), undefined, 20000);
  const words = await page.evaluate(() =>
    [...document.querySelectorAll("#line .w")].map((w) => w.textContent).join(" "));
  const until = Date.now() + 20000;
  while (!audio.length && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  console.log(`WORDS: ${words}`);
  console.log(`AUDIO: ${audio[0] ?? "none"}`);
} finally {
  await browser.close();
}
