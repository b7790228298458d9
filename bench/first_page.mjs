// Time from starting `tarnwick --browser` to the first rendered page in headless Chromium, with
// the browser already running (as a user's would be): median of five starts.
// Usage: node bench/first_page.mjs path/to/tarnwick   (run from tests/browser for playwright-core)

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(path.resolve("tests/browser/package.json"));
const { chromium } = require("playwright-core");
const binary = process.argv[2];
const root = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-first-page-"));
const library = path.join(root, "library");
for (let i = 0; i < 20; i++) {
  const dir = path.join(library, `2025-01-01 10.00.${String(i).padStart(2, "0")}`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "screen.mov"), "m");
  fs.writeFileSync(path.join(dir, "project.json"), JSON.stringify({ duration: 65.5, width: 1920, height: 1080, zooms: [] }));
}

const browser = await chromium.launchPersistentContext(path.join(root, "chromium"), {
  executablePath: "/usr/bin/chromium", headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const page = browser.pages()[0] ?? (await browser.newPage());
const times = [];
for (let round = 0; round < 5; round++) {
  const started = performance.now();
  const child = spawn(binary, ["--browser"], { env: { ...process.env, TARNWICK_LIBRARY: library }, stdio: ["ignore", "pipe", "inherit"] });
  const address = await new Promise((resolve) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]+/);
      if (found) resolve(found[0]);
    });
  });
  await page.goto(address);
  await page.waitForSelector(".takes li");
  times.push(performance.now() - started);
  child.kill("SIGINT");
  await new Promise((resolve) => child.on("exit", resolve));
}
await browser.close();
fs.rmSync(root, { recursive: true, force: true });
times.sort((a, b) => a - b);
console.log(`start to first rendered page in Chromium: median ${times[2].toFixed(0)} ms (of ${times.map((t) => t.toFixed(0)).join(", ")})`);
