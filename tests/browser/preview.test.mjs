// The preview script in Chromium, on a page with the stage's elements and small hand-made tracks:
// frame lookup and blending, cuts, the pointer, the playhead and time label, keys and scrubbing,
// and what it tells the editor.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser, temporaryFolder } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const assets = path.join(here, "..", "..", "src", "app", "assets");

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="style.css">
<style>.editor { height: 100vh; }</style></head><body>
<div class="editor"><div class="canvas">
  <div class="stage-wrap"><div id="tw-stage" class="stage"><div class="background"></div>
    <div id="tw-content" class="content"><video id="tw-video" preload="auto" playsinline muted src="movie.mp4"></video></div>
    <svg id="tw-cursor" class="cursor" viewBox="0 0 20 28"><path d="M0 0L0 20L5 15L12 28Z"></path></svg></div></div>
  <div class="transport"><button id="button">button</button><span class="time"><span id="tw-time">0:00</span></span>
    <input id="slider" type="range" min="0" max="1" step="0.1" value="0.5"></div>
  <div id="tw-timeline" class="timeline"><div class="cut" style="left: 10%; width: 10%"></div>
    <div class="zoom" style="left: 50%; width: 20%">1.8×</div><div id="tw-playhead" class="playhead"></div></div>
</div></div></body></html>`;

let root;
let context;
let page;

before(async () => {
  root = temporaryFolder();
  // Ten seconds at 30 frames a second, without sound, so that it may play without a gesture.
  execFileSync("ffmpeg", ["-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30", "-t", "10",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-y",
    path.join(root, "movie.mp4")]);
  fs.copyFileSync(path.join(assets, "style.css"), path.join(root, "style.css"));
  fs.writeFileSync(path.join(root, "page.html"), PAGE);
  context = await launchBrowser(root);
  page = await context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`file://${root}/page.html`);
  await page.addScriptTag({ path: path.join(assets, "preview.js") });
  await page.waitForFunction(() => document.getElementById("tw-video").readyState >= 2);
  // Once a track is there the script primes the video, moving it off 0 once.
  await page.evaluate(() => window.tw.setTrack({ fps: 10, width: 16, height: 9, content: { x: 0, y: 0, w: 16, h: 9 },
    radius: 0, shadow: null, skips: [], duration: 0, frames: [0, 0, 1, 0, 0, 0] }));
  await page.waitForFunction(() => document.getElementById("tw-video").dataset.primed === "1");
});

// The numbers in a style text, which the browser writes back with six significant digits.
const numbers = (text) => text.match(/-?[0-9.]+(e-?[0-9]+)?/g).map(Number);
function assertClose(actual, expected, message) {
  const [a, e] = [numbers(actual), numbers(expected)];
  assert.equal(a.length, e.length, `${message}: ${actual} against ${expected}`);
  a.forEach((value, i) => assert.ok(Math.abs(value - e[i]) <= 1e-5 * Math.max(1, Math.abs(e[i])),
    `${message}: ${actual} against ${expected}`));
}

after(async () => {
  await context.close();
  fs.rmSync(root, { recursive: true, force: true });
});

function track(frames, extra = {}) {
  return {
    fps: 10, width: 1600, height: 900,
    content: { x: 96, y: 54, w: 1408, h: 792 }, radius: 13.5, shadow: { dy: 10.8, sigma: 18, alpha: 0.45 },
    skips: [], duration: 0, frames: frames.flat(), ...extra,
  };
}

// Pauses the video at `t`, draws one frame, and reads back what the script wrote.
async function drawAt(t, trackValue) {
  return page.evaluate(async ({ t, trackValue }) => {
    const video = document.getElementById("tw-video");
    video.pause();
    if (trackValue) window.tw.setTrack(trackValue);
    if (video.currentTime !== t) {
      await new Promise((resolve) => {
        video.addEventListener("seeked", resolve, { once: true });
        video.currentTime = t;
      });
    }
    window.tw.drawFrame();
    const cursor = document.getElementById("tw-cursor").style;
    return {
      time: video.currentTime,
      transform: video.style.transform,
      cursor: cursor.display === "none" ? "none" : `${cursor.left} ${cursor.top} ${cursor.height}`,
      playhead: document.getElementById("tw-playhead").style.left,
      label: document.getElementById("tw-time").textContent,
    };
  }, { t, trackValue });
}

const FOUR_FRAMES = track([
  [0, 0, 1, 100, 90, 18],
  [0.1, 0.2, 0.5, 200, 270, 36],
  [0.2, 0.2, 0.5, 0, 0, 0],  // the pointer is outside the view here
  [0.2, 0.2, 0.5, 400, 450, 36],
]);

test("frames are looked up, blended between neighbours, and the last one holds past the end", async () => {
  const cases = [
    { t: 0, transform: "scale(1) translate(0%, 0%)", cursor: "6.25% 10% 2%", playhead: "0%" },
    { t: 0.05, transform: "scale(1.33333) translate(-5%, -10%)", cursor: "9.375% 20% 3%" },
    // Exactly at a frame its numbers stand unblended, but the pointer still needs both neighbours.
    { t: 0.1, transform: "scale(2) translate(-10%, -20%)", cursor: "none" },
    { t: 0.08, transform: "scale(1.66667) translate(-8%, -16%)", cursor: "11.25% 26% 3.6%" },
    // Blending towards a frame without the pointer hides it rather than sliding it in.
    { t: 0.15, transform: "scale(2) translate(-15%, -20%)", cursor: "none" },
    { t: 0.25, cursor: "none" },
    { t: 0.3, transform: "scale(2) translate(-20%, -20%)", cursor: "25% 50% 4%", playhead: "100%" },
    { t: 4, transform: "scale(2) translate(-20%, -20%)", cursor: "25% 50% 4%", playhead: "100%" },
  ];
  for (const c of cases) {
    const drawn = await drawAt(c.t, FOUR_FRAMES);
    for (const key of ["transform", "cursor", "playhead"]) {
      if (c[key] !== undefined) assert.equal(drawn[key], c[key], `${key} at ${c.t} s`);
    }
  }
});

test("a track of one frame has no length: every time shows that frame, the playhead at the start", async () => {
  const one = track([[0.25, 0.25, 0.5, 800, 450, 36]]);
  for (const t of [0, 2.5]) {
    const drawn = await drawAt(t, one);
    assert.equal(drawn.transform, "scale(2) translate(-25%, -25%)");
    assert.equal(drawn.playhead, "0%");
  }
  assert.equal(await page.evaluate(() => window.tw.duration()), 0);
});

// Ten seconds of unchanging frames, at ten frames a second.
const TEN_SECONDS = (skips) => track(Array.from({ length: 101 }, () => [0, 0, 1, 800, 450, 36]), { skips });

test("the time label counts the exported time: cuts before the playhead are left out", async () => {
  const cases = [
    // Paused, the label shows tenths.
    { t: 6, skips: [], label: "0:06.0" },
    { t: 6, skips: [[1, 4]], label: "0:03.0" },
    { t: 2.5, skips: [[1, 4]], label: "0:01.0" },  // paused inside a cut: only its part before counts
    { t: 9.5, skips: [[1, 4], [5, 6]], label: "0:05.5" },
  ];
  for (const c of cases) {
    const drawn = await drawAt(c.t, TEN_SECONDS(c.skips));
    assert.equal(drawn.label, c.label, `${c.t} s with ${JSON.stringify(c.skips)}`);
    assert.equal(drawn.time, c.t, "a paused video stays in a cut");
  }
});

async function playFrom(t, until) {
  return page.evaluate(async ({ t, until }) => {
    const video = document.getElementById("tw-video");
    video.currentTime = t;
    await new Promise((resolve) => video.addEventListener("seeked", resolve, { once: true }));
    const seen = [];
    await video.play();
    const started = performance.now();
    while (!video.paused && performance.now() - started < until * 1000) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      seen.push(video.currentTime);
    }
    const result = { paused: video.paused, time: video.currentTime, seen };
    video.pause();
    return result;
  }, { t, until });
}

test("playing into a cut jumps to its end; a cut that reaches the end pauses instead", async () => {
  await drawAt(0, TEN_SECONDS([[3, 5]]));
  const through = await playFrom(2.8, 0.8);
  assert.ok(through.time >= 5, `played on to ${through.time} s`);
  // The jump comes with the first frame drawn inside the cut; a slow machine may draw a frame late.
  const inside = through.seen.filter((time) => time > 3.25 && time < 4.99);
  assert.deepEqual(inside, [], "frames were drawn inside the cut");

  await drawAt(0, TEN_SECONDS([[8, 9.995]]));
  const end = await playFrom(7.8, 1.5);
  assert.equal(end.paused, true);
  assert.ok(end.time >= 8 && end.time < 8.2, `paused at ${end.time} s`);
});

test("arrow keys step by one second, five with Shift, and stay inside the recording", async () => {
  const cases = [
    { from: 4, key: "ArrowRight", to: 5 },
    { from: 4, key: "ArrowLeft", to: 3 },
    { from: 4, key: "Shift+ArrowLeft", to: 0 },
    { from: 8, key: "Shift+ArrowRight", to: 10 },
    { from: 0.5, key: "ArrowLeft", to: 0 },
  ];
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  for (const c of cases) {
    await drawAt(c.from, TEN_SECONDS([]));
    await page.keyboard.press(c.key);
    await page.waitForFunction((to) => Math.abs(document.getElementById("tw-video").currentTime - to) < 1e-6, c.to);
  }
});

test("Space plays and pauses on a button the mouse pressed; a button the keyboard reached takes Space itself; a slider keeps it", async () => {
  await drawAt(1, TEN_SECONDS([]));
  await page.evaluate(() => {
    window.clicks = 0;
    document.getElementById("button").addEventListener("click", () => window.clicks++);
  });
  await page.click("#button");
  await page.keyboard.press("Space");
  await page.waitForFunction(() => !document.getElementById("tw-video").paused);
  await page.keyboard.press("Space");
  await page.waitForFunction(() => document.getElementById("tw-video").paused);
  assert.equal(await page.evaluate(() => window.clicks), 1, "Space pressed the button the mouse had pressed");

  // Reached with Tab, the button shows the keyboard's ring and Space presses it.
  await page.focus("#slider");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "button");
  await page.keyboard.press("Space");
  await page.waitForFunction(() => window.clicks === 2);
  assert.equal(await page.evaluate(() => document.getElementById("tw-video").paused), true);

  await page.focus("#slider");
  await page.keyboard.press("Space");
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => document.getElementById("tw-video").paused), true);
});

test("a press on the timeline seeks, and dragging scrubs; a press on a block does not", async () => {
  await drawAt(1, TEN_SECONDS([]));
  const timeline = await page.locator("#tw-timeline").boundingBox();
  const y = timeline.y + 4;  // above the zoom block, which leaves 8 pixels at the top
  await page.mouse.move(timeline.x + timeline.width * 0.3, y);
  await page.mouse.down();
  await page.waitForFunction(() => Math.abs(document.getElementById("tw-video").currentTime - 3) < 0.05);
  await page.mouse.move(timeline.x + timeline.width * 0.4, y);
  await page.waitForFunction(() => Math.abs(document.getElementById("tw-video").currentTime - 4) < 0.05);
  await page.mouse.up();
  await page.mouse.move(timeline.x + timeline.width * 0.9, y);  // released: no longer scrubbing
  await page.waitForTimeout(200);
  assert.ok(Math.abs((await page.evaluate(() => document.getElementById("tw-video").currentTime)) - 4) < 0.05);

  for (const block of [".zoom", ".cut"]) {
    await page.locator(`#tw-timeline ${block}`).click();
    await page.waitForTimeout(200);
    assert.ok(Math.abs((await page.evaluate(() => document.getElementById("tw-video").currentTime)) - 4) < 0.05, block);
  }
});

test("ticks and keys reach the editor only once it listens, ticks throttled to real movement", async () => {
  await drawAt(2, TEN_SECONDS([]));
  await page.evaluate(() => {
    window.tw.send = null;
    window.tw.sent = { t: -1, playing: false, waiting: false, failed: "" };
  });
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("x");
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.tw.sent.t), -1, "a tick went out without a listener");

  await page.evaluate(() => {
    window.received = [];
    window.tw.send = (message) => window.received.push(message);
  });
  await page.waitForFunction(() => window.received.length >= 1);
  await drawAt(2.05, null);  // less than a tenth of a second: nothing
  await drawAt(2.3, null);
  await page.keyboard.press("x");
  await page.keyboard.press("Control+z");
  await page.keyboard.press("Control+Shift+Z");
  const received = await page.evaluate(() => window.received);
  assert.deepEqual(received, [
    { kind: "tick", t: 2, playing: false, waiting: false, failed: "" },
    { kind: "tick", t: 2.3, playing: false, waiting: false, failed: "" },
    { kind: "key", key: "x", cmd: false, shift: false },
    { kind: "key", key: "Control", cmd: true, shift: false },
    { kind: "key", key: "z", cmd: true, shift: false },
    { kind: "key", key: "Control", cmd: true, shift: false },
    { kind: "key", key: "Shift", cmd: true, shift: true },
    { kind: "key", key: "Z", cmd: true, shift: true },
  ]);
  await page.evaluate(() => { window.tw.send = null; });
});

test("the layout follows the track: proportions, content box, corners and shadow", async () => {
  await drawAt(1, TEN_SECONDS([]));
  const laid = await page.evaluate(() => {
    const stage = document.getElementById("tw-stage");
    const content = document.getElementById("tw-content").style;
    return {
      ratio: stage.style.getPropertyValue("--ratio"), aspect: stage.style.aspectRatio, width: stage.clientWidth,
      box: [content.left, content.top, content.width, content.height], radius: content.borderRadius, shadow: content.boxShadow,
    };
  });
  assert.equal(laid.ratio, String(1600 / 900));
  assert.equal(laid.aspect, "1600 / 900");
  assert.deepEqual(laid.box, ["6%", "6%", "88%", "88%"]);
  assertClose(laid.radius, `${(13.5 / 1408) * 100}% / ${(13.5 / 792) * 100}%`, "corners");
  const k = laid.width / 1600;
  assertClose(laid.shadow, `rgba(0, 0, 0, 0.45) 0px ${10.8 * k}px ${36 * k}px`, "shadow");

  await drawAt(1, { ...TEN_SECONDS([]), shadow: null });
  assert.equal(await page.evaluate(() => document.getElementById("tw-content").style.boxShadow), "none");
});

test("a bad frame is reported and the loop goes on; a second copy of the script changes nothing", async () => {
  const errors = [];
  page.on("console", (message) => { if (message.type() === "error") errors.push(message.text()); });
  const first = await page.evaluate(() => { window.firstTw = window.tw; return true; });
  assert.ok(first);
  await page.evaluate(() => window.tw.setTrack({ fps: 10, width: 1600, height: 900 }));  // no frames or content
  await page.waitForTimeout(200);
  assert.ok(errors.length > 0, "the bad frame was not reported");
  await page.evaluate(() => window.tw.setTrack(null));
  await page.addScriptTag({ path: path.join(assets, "preview.js") });
  assert.equal(await page.evaluate(() => window.tw === window.firstTw), true);
  await page.evaluate((value) => window.tw.setTrack(value), TEN_SECONDS([]));
  await page.evaluate(() => { document.getElementById("tw-video").style.transform = ""; });
  await page.waitForFunction(() => document.getElementById("tw-video").style.transform !== "");  // drawn again
});
