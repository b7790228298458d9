// The inspector panels' figures in headless Chromium, each side by side with the command line in one
// run (the machines are shared and noisy, so only ratios and differences mean much):
//  - exporting a twenty-second demo take at 1080p60 from the export panel (the click until "Saved")
//    against `tarnwick export` of the same take;
//  - ticking "Cut the pauses" on a ten-minute take without "loudness.json", until the cut blocks
//    are on the timeline, against `tarnwick measure` of the same take.
// Usage: node bench/panels_figures.mjs path/to/tarnwick [take-cache-folder]

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const binary = path.resolve(process.argv[2]);
const cache = path.resolve(process.argv[3] ?? "build/bench-takes");
process.env.TARNWICK_BINARY = binary;
const { cachedDemoTake, launchBrowser, startTarnwick } = await import("../tests/browser/harness.mjs");

const ROUNDS = 3;
const long = cachedDemoTake(path.join(cache, "ten-minutes"), 600);
const twenty = cachedDemoTake(path.join(cache, "twenty-seconds"), 20);
const root = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-panel-figures-"));
const library = path.join(root, "library");
fs.mkdirSync(library);

// A take folder that links the cached movie and pointer log, with a fresh project (no pause
// cutting) and no measurement.
function linkedTake(from, name) {
  const dir = path.join(library, name);
  fs.mkdirSync(dir);
  for (const file of ["screen.mov", "events.json"]) fs.symlinkSync(path.join(from, file), path.join(dir, file));
  const project = JSON.parse(fs.readFileSync(path.join(from, "project.json"), "utf8"));
  delete project.blanks;
  project.cuts = [];
  fs.writeFileSync(path.join(dir, "project.json"), JSON.stringify(project));
  return dir;
}

const exportTake = linkedTake(twenty, "2025-01-01 09.00.00");
const measuredByPanel = [];
const measuredByCommand = [];
for (let round = 0; round < ROUNDS; round++) {
  measuredByPanel.push(linkedTake(long, `2025-01-01 10.00.0${round}`));
  measuredByCommand.push(linkedTake(long, `2025-01-01 11.00.0${round}`));
}

const tarnwick = await startTarnwick(root, library);
const browser = await launchBrowser(root);
const page = browser.pages()[0] ?? (await browser.newPage());
await page.setViewportSize({ width: 1280, height: 820 });
await page.goto(tarnwick.address);
await page.waitForSelector(".takes li");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const seconds = (ms) => (ms / 1000).toFixed(2);

function timed(run) {
  const started = performance.now();
  run();
  return performance.now() - started;
}

async function open(name) {
  await page.locator(".takes li", { hasText: name }).click();
  await page.waitForFunction((wanted) => document.querySelector(".takes li.on")?.textContent.includes(wanted), name);
  await page.waitForTimeout(500);  // the new editor is in place
  await page.locator(".export button").first().waitFor();
}

// ---- the export
await open("09.00.00");
const byPanel = [];
const byCommand = [];
for (let round = 0; round < ROUNDS; round++) {
  byCommand.push(timed(() => execFileSync(binary, ["export", exportTake], { stdio: "ignore" })));
  const start = page.locator(".export button", { hasText: /^(Export MP4|Export again)$/ });
  const started = performance.now();
  await start.click();
  await page.locator(".export .progress").waitFor();
  await page.locator(".export p.hint", { hasText: "Saved" }).waitFor({ timeout: 600000 });
  byPanel.push(performance.now() - started);
}
console.log(`export of a 20 s take at 1080p60: panel median ${seconds(median(byPanel))} s, ` +
  `command median ${seconds(median(byCommand))} s, ratio ${(median(byPanel) / median(byCommand)).toFixed(3)} ` +
  `(panel ${byPanel.map(seconds).join(", ")}; command ${byCommand.map(seconds).join(", ")})`);

// ---- pause cutting on a take that was never measured
const tickTimes = [];
const measureTimes = [];
for (let round = 0; round < ROUNDS; round++) {
  measureTimes.push(timed(() => execFileSync(binary, ["measure", measuredByCommand[round]], { stdio: "ignore" })));
  await open(`10.00.0${round}`);
  const took = await page.evaluate(() => new Promise((resolve) => {
    const box = document.querySelector(".blanks .check input");
    const started = performance.now();
    box.click();
    const check = () => {
      if (document.querySelector("#tw-timeline .cut")) resolve(performance.now() - started);
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }));
  tickTimes.push(took);
}
console.log(`ticking "Cut the pauses" on a ten-minute take until the cuts show: median ${seconds(median(tickTimes))} s; ` +
  `tarnwick measure median ${seconds(median(measureTimes))} s; difference ` +
  `${(median(tickTimes) - median(measureTimes)).toFixed(0)} ms ` +
  `(tick ${tickTimes.map(seconds).join(", ")}; measure ${measureTimes.map(seconds).join(", ")})`);

await browser.close();
await tarnwick.stop();
fs.rmSync(root, { recursive: true, force: true });
