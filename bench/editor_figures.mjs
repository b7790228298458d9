// The editor's figures in headless Chromium, on a ten-minute demo take (18,001 preview frames):
//  - opening: a click on the take until the first preview frame is painted with the video at its
//    first frame (the browser already running, another take open before);
//  - a slider drag: each input event until the content box shows the new padding;
//  - a drag of the automatic zooms' Lead-in: each input until the preview has the rebuilt zooms;
//  - playback: what the drawing loop costs per animation frame.
// Usage: node bench/editor_figures.mjs path/to/tarnwick [take-cache-folder]
// The ten-minute take takes minutes to make; it is kept in the cache folder for later runs.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const binary = path.resolve(process.argv[2]);
const cache = path.resolve(process.argv[3] ?? "build/bench-takes");
// The browser tests' harness starts the program and the browser the same way here.
process.env.TARNWICK_BINARY = binary;
const { cachedDemoTake, launchBrowser, startTarnwick } = await import("../tests/browser/harness.mjs");

const long = cachedDemoTake(path.join(cache, "ten-minutes"), 600);
const short = cachedDemoTake(path.join(cache, "three-seconds"), 3);
const root = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-editor-figures-"));
const library = path.join(root, "library");
fs.mkdirSync(library);
// Two takes side by side, the long one older; both linked, not copied.
for (const [take, name] of [[long, "2025-01-01 10.00.00"], [short, "2025-01-01 11.00.00"]]) {
  const dir = path.join(library, name);
  fs.mkdirSync(dir);
  for (const file of fs.readdirSync(take)) {
    if (file === "project.json") fs.copyFileSync(path.join(take, file), path.join(dir, file));
    else fs.symlinkSync(path.join(take, file), path.join(dir, file));
  }
}

const tarnwick = await startTarnwick(root, library);
const address = tarnwick.address;
const browser = await launchBrowser(root, ["--autoplay-policy=no-user-gesture-required"]);
const page = browser.pages()[0] ?? (await browser.newPage());
await page.setViewportSize({ width: 1280, height: 820 });
// When each message from the program arrives, before the page works on it.
await page.addInitScript(() => {
  const Original = window.EventSource;
  window.arrivals = [];
  window.EventSource = function (...args) {
    const source = new Original(...args);
    source.addEventListener("message", (event) => {
      if (event.data.length > 100000) window.arrivals.push(performance.now());
    });
    return source;
  };
  const originalFetch = window.fetch;
  window.posts = [];
  window.fetch = (...args) => {
    window.posts.push(performance.now());
    return originalFetch(...args);
  };
});
await page.goto(address);
await page.waitForSelector(".takes li");

const FRAMES = 18001;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
const fmt = (v) => v.toFixed(1);

// ---- opening
const openTimes = [];
for (let round = 0; round < 7; round++) {
  await page.locator(".takes li", { hasText: "11.00.00" }).click();
  await page.waitForFunction(() => window.tw && window.tw.track && window.tw.track.frames.length < 1000 &&
    document.getElementById("tw-video")?.readyState >= 2);
  const took = await page.evaluate(async (frames) => {
    const item = [...document.querySelectorAll(".takes li")].find((li) => li.textContent.includes("10.00.00"));
    const started = performance.now();
    item.click();
    return new Promise((resolve) => {
      const check = () => {
        const video = document.getElementById("tw-video");
        const ready = window.tw.track && window.tw.track.frames.length === frames * 6 && video && video.readyState >= 2 &&
          video.dataset.primed === "1" && !video.seeking && video.src.endsWith(".mov");
        // This animation frame draws the first preview frame; it is painted right after.
        if (ready) resolve(performance.now() - started);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
  }, FRAMES);
  openTimes.push(took);
}
console.log(`opening the ten-minute take in Chromium: median ${fmt(median(openTimes))} ms (${openTimes.map(fmt).join(", ")})`);

// ---- a slider drag: each input until the content box shows the padding it asked for
await page.waitForFunction(() => document.querySelector(".inspector h2")?.textContent === "Style");
const padding = page.locator(".inspector .field", { hasText: "Padding" }).locator("input");
await page.evaluate(() => {
  window.figures = { inputs: [], shown: [] };
  const input = [...document.querySelectorAll(".inspector .field")].find((f) => f.textContent.startsWith("Padding")).querySelector("input");
  input.addEventListener("input", (event) => window.figures.inputs.push({ t: event.timeStamp, value: Number(input.value) }), true);
  window.figures.received = [];
  const setTrack = window.tw.setTrack;
  window.tw.setTrack = (track) => {
    window.figures.received.push({ t: performance.now(), padding: track.content.y / Math.min(track.width, track.height) });
    setTrack(track);
  };
  let last = null;
  const watch = () => {
    const track = window.tw.track;
    if (track !== last && track) {
      last = track;
      // The script lays the new track out in this animation frame; the padding it shows:
      window.figures.shown.push({ t: performance.now(), padding: track.content.y / Math.min(track.width, track.height) });
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
});
const box = await padding.boundingBox();
const y = box.y + box.height / 2;
const xOf = (v) => box.x + 8 + (v / 0.2) * (box.width - 16);
await page.mouse.move(xOf(0.06), y);
await page.mouse.down();
for (let i = 1; i <= 30; i++) {
  await page.mouse.move(xOf(0.06 + (0.1 * i) / 30), y);
  await page.waitForTimeout(60);
}
await page.mouse.up();
await page.waitForTimeout(500);
const { inputs, shown, received } = await page.evaluate(() => window.figures);
const latencies = [];
const arrivals = [];
for (const input of inputs) {
  const seen = shown.find((s) => s.t >= input.t && Math.abs(s.padding - input.value) < 1e-4);
  if (seen) latencies.push(seen.t - input.t);
  const got = received.find((s) => s.t >= input.t && Math.abs(s.padding - input.value) < 1e-4);
  if (got) arrivals.push(got.t - input.t);
}
const { big, posts } = await page.evaluate(() => ({ big: window.arrivals, posts: window.posts }));
const postDelays = [], messageDelays = [];
for (const input of inputs) {
  const post = posts.find((t) => t >= input.t);
  const message = big.find((t) => t >= input.t);
  if (post !== undefined) postDelays.push(post - input.t);
  if (message !== undefined) messageDelays.push(message - input.t);
}
console.log(`  input to post ${fmt(median(postDelays))} ms; input to the track's message ${fmt(median(messageDelays))} ms`);
// The part before the animation frame: the round trip to the program and the page's parsing.
console.log(`  of which until the page has the new track: median ${fmt(median(arrivals))} ms`);
console.log(`slider drag on the ten-minute take: ${latencies.length} of ${inputs.length} inputs shown; ` +
  `median ${fmt(median(latencies))} ms, 95th percentile ${fmt(percentile(latencies, 0.95))} ms`);
await page.locator(".transport button", { hasText: "Undo" }).click();

// ---- the automatic zooms' Lead-in: each input until the preview lays out the zooms it rebuilt
await page.waitForFunction(() => document.querySelector(".auto-zoom h2")?.textContent === "Automatic zooms");
await page.locator(".auto-zoom summary").click();
const leadIn = page.locator(".auto-zoom .field", { hasText: "Lead-in" }).locator("input");
await leadIn.scrollIntoViewIfNeeded();
await page.evaluate(() => {
  window.leadFigures = { inputs: [], shown: [] };
  const input = [...document.querySelectorAll(".auto-zoom .field")].find((f) => f.textContent.startsWith("Lead-in")).querySelector("input");
  input.addEventListener("input", (event) => window.leadFigures.inputs.push(event.timeStamp), true);
  let last = window.tw.track;
  const watch = () => {
    if (window.tw.track !== last) {
      last = window.tw.track;
      window.leadFigures.shown.push(performance.now());
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
});
const leadBox = await leadIn.boundingBox();
const leadY = leadBox.y + leadBox.height / 2;
const leadX = (v) => leadBox.x + 8 + (v / 3) * (leadBox.width - 16);
await page.mouse.move(leadX(0.8), leadY);
await page.mouse.down();
for (let i = 1; i <= 20; i++) {
  await page.mouse.move(leadX(0.8 + (1.6 * i) / 20), leadY);
  await page.waitForTimeout(60);
}
await page.mouse.up();
await page.waitForTimeout(500);
const lead = await page.evaluate(() => window.leadFigures);
const leadLatencies = [];
const leadMessages = [];
const leadArrivals = await page.evaluate(() => window.arrivals);
for (const t of lead.inputs) {
  const seen = lead.shown.find((s) => s >= t);
  if (seen !== undefined) leadLatencies.push(seen - t);
  const message = leadArrivals.find((s) => s >= t);
  if (message !== undefined) leadMessages.push(message - t);
}
console.log(`  input to the track's message ${fmt(median(leadMessages))} ms`);
console.log(`Lead-in drag on the ten-minute take (${lead.inputs.length} inputs): input to the rebuilt zooms in the preview ` +
  `median ${fmt(median(leadLatencies))} ms, 95th percentile ${fmt(percentile(leadLatencies, 0.95))} ms`);
await page.keyboard.press("Control+z");

// ---- playback: the drawing loop's cost per animation frame
const costs = await page.evaluate(async () => {
  const tw = window.tw;
  const draw = tw.drawFrame;
  const costs = [];
  tw.drawFrame = () => {
    const started = performance.now();
    draw();
    costs.push(performance.now() - started);
  };
  const video = document.getElementById("tw-video");
  video.currentTime = 30;
  await video.play();
  await new Promise((resolve) => setTimeout(resolve, 4000));
  video.pause();
  tw.drawFrame = draw;
  return costs;
});
console.log(`playback: the drawing loop takes median ${costs.length ? median(costs).toFixed(3) : "-"} ms, ` +
  `95th percentile ${costs.length ? percentile(costs, 0.95).toFixed(3) : "-"} ms per animation frame (${costs.length} frames)`);

await browser.close();
await tarnwick.stop();
fs.rmSync(root, { recursive: true, force: true });
