// Shared by the page tests, the window test's browser side and the page benchmark: Debian's
// Chromium through playwright-core, and the page host program on 127.0.0.1.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import readline from "node:readline";

const modules = process.env.LIRRA_NODE_MODULES;
if (!modules) throw new Error("LIRRA_NODE_MODULES is not set (run through ctest)");
const require = createRequire(join(modules, "index.js"));
const { chromium } = require("playwright-core");

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--autoplay-policy=no-user-gesture-required",
];

// A headless Chromium with a fresh profile; close() removes the profile.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "lirra-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 720 },
  });
  return {
    context,
    async newPage() {
      return context.newPage();
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The page host program: the real overlay server, fed by JSON commands.
export class PageHost {
  static async start(program = process.env.LIRRA_PAGE_HOST) {
    const host = new PageHost(program);
    host.url = (await host.nextLine()).replace(/^URL /, "");
    return host;
  }

  constructor(program) {
    this.child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
    this.lines = [];
    this.waiters = [];
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => {
      const waiter = this.waiters.shift();
      if (waiter) waiter(line);
      else this.lines.push(line);
    });
  }

  nextLine() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  // Sends one command; resolves with the number of open pages after it.
  async send(command) {
    this.child.stdin.write(JSON.stringify(command) + "\n");
    const line = await this.nextLine();
    if (!line.startsWith("OK ")) throw new Error(`page host: ${line}`);
    return Number(line.slice(3));
  }

  // Waits until `count` pages have their event streams open.
  async waitForPages(count, timeoutMs = 20000) {
    const until = Date.now() + timeoutMs;
    while ((await this.send({ op: "noop" })) < count) {
      if (Date.now() > until) throw new Error(`fewer than ${count} pages connected`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  stop() {
    this.child.stdin.end();
    this.child.kill();
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` in the page until it returns a truthy value.
export async function waitInPage(page, probe, arg, timeoutMs = 15000) {
  const handle = await page.waitForFunction(probe, arg, { timeout: timeoutMs, polling: 16 });
  return handle.jsonValue();
}
