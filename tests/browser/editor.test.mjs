// The editor in a real browser on demo takes: opening, playing, scrubbing, zooms added and removed
// with keys, undo and redo, and the takes that can't be opened or played.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { session, tarnwickCommand } from "./harness.mjs";

const video = (page) => page.evaluate(() => {
  const element = document.getElementById("tw-video");
  return { ready: element.readyState, width: element.videoWidth, time: element.currentTime, paused: element.paused };
});

function demoTake(library, seconds) {
  const made = tarnwickCommand(library, ["demo", "--seconds", String(seconds)]);
  const take = made.trim().split("\n").at(-1);
  assert.ok(fs.existsSync(path.join(take, "screen.mov")), `no take in: ${made}`);
  return take;
}

const readProject = (take) => JSON.parse(fs.readFileSync(path.join(take, "project.json"), "utf8"));

// The pointer's place at `t` as the log has it: linear between the samples around it.
function pointerAt(take, t) {
  const samples = JSON.parse(fs.readFileSync(path.join(take, "events.json"), "utf8")).cursor;
  const after = samples.findIndex((sample) => sample.t > t);
  if (after <= 0) return samples[after === 0 ? 0 : samples.length - 1];
  const [a, b] = [samples[after - 1], samples[after]];
  const k = (t - a.t) / (b.t - a.t);
  return { x: a.x + (b.x - a.x) * k, y: a.y + (b.y - a.y) * k };
}

// The middle of the widest stretch without a zoom.
function widestGap(zooms, duration) {
  let best = { start: 0, end: 0 };
  let from = 0;
  for (const zoom of [...zooms, { start: duration, end: duration }]) {
    if (zoom.start - from > best.end - best.start) best = { start: from, end: zoom.start };
    from = zoom.end;
  }
  return (best.start + best.end) / 2;
}

async function seekAndSettle(page, t) {
  await page.evaluate((time) => window.tw.seek(time), t);
  // The script reports the new place to the editor, which the next key then uses.
  await page.waitForFunction((time) => Math.abs(window.tw.sent.t - time) < 0.01, t);
  await page.waitForTimeout(150);
}

test("the editor opens a take, plays, scrubs, and edits zooms with keys and buttons", async () => {
  let take;
  const s = await session([], (library) => { take = demoTake(library, 8); });
  const { page } = s;
  try {
    await page.waitForSelector("#tw-video");
    await page.waitForFunction(() => document.getElementById("tw-video").readyState >= 2, null, { timeout: 20000 });
    assert.equal((await video(page)).width, 1920);
    assert.equal(await page.locator(".transport .time").innerText(), "0:00 / 0:08");
    assert.equal(await page.locator(".transport button", { hasText: "Undo" }).getAttribute("title"), "Ctrl+Z");
    assert.equal(await page.locator(".transport button", { hasText: "Redo" }).getAttribute("title"), "Ctrl+Shift+Z");

    // Play and pause with the button, as a user would: the native side asks the page to play.
    await page.locator(".transport .play").click();
    await page.waitForFunction(() => document.getElementById("tw-video").currentTime > 0.5);
    await page.waitForFunction(() => document.querySelector(".transport .play").textContent === "\u275A\u275A");
    await page.locator(".transport .play").click();
    await page.waitForFunction(() => document.querySelector(".transport .play").textContent === "\u25B6");
    assert.equal((await video(page)).paused, true);

    // Scrubbing: a press on the timeline's empty top edge.
    const timeline = await page.locator("#tw-timeline").boundingBox();
    await page.mouse.click(timeline.x + timeline.width * 0.5, timeline.y + 3);
    await page.waitForFunction(() => Math.abs(document.getElementById("tw-video").currentTime - 4) < 0.1);

    // z adds a zoom at the playhead, focused where the pointer was, and selects it.
    const before = readProject(take).zooms;
    const t = widestGap(before, 8);
    await seekAndSettle(page, t);
    await page.locator("body").press("z");
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, before.length + 1);
    const added = readProject(take).zooms.find((zoom) => Math.abs(zoom.start - t) < 0.01);
    assert.ok(added, `no zoom at ${t} s in ${JSON.stringify(readProject(take).zooms)}`);
    const pointer = pointerAt(take, added.start);
    assert.ok(Math.abs(added.x - pointer.x) < 1e-3 && Math.abs(added.y - pointer.y) < 1e-3,
      `focus ${added.x}, ${added.y} against the pointer at ${pointer.x}, ${pointer.y}`);
    assert.equal(added.scale, 1.8);
    const index = readProject(take).zooms.findIndex((zoom) => zoom.start === added.start);
    assert.equal(await page.locator(".inspector h2").innerText(), `Zoom ${index + 1}`);
    assert.equal(await page.locator("#tw-timeline .zoom.selected").count(), 1);

    await page.keyboard.press("Control+z");
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, before.length);
    assert.deepEqual(readProject(take).zooms, before);
    await page.keyboard.press("Control+Shift+Z");
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, before.length + 1);
    assert.equal(readProject(take).zooms.length, before.length + 1);
    await page.keyboard.press("Delete");
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, before.length);
    assert.deepEqual(readProject(take).zooms, before);

    // The transport's buttons do the same; a playhead inside a zoom has no room for another.
    await page.locator(".transport button", { hasText: "Undo" }).click();
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, before.length + 1);
    await page.locator("#tw-timeline .zoom").nth(index).click();
    assert.equal(await page.locator(".inspector h2").innerText(), `Zoom ${index + 1}`);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".inspector h2").textContent === "Style");
    await seekAndSettle(page, added.start + 0.5);
    await page.locator(".transport button", { hasText: "+ Zoom" }).click();
    await page.waitForSelector("text=There's no room for a zoom here: move the playhead to a gap.");
  } finally {
    await s.close();
  }
});

test("a take without a pointer log zooms on the middle; broken and unplayable takes say why", async () => {
  let take;
  const s = await session([], (library) => {
    take = demoTake(library, 3);
    fs.rmSync(path.join(take, "events.json"));
    const broken = path.join(library, "2020-01-01 10.00.00");
    fs.mkdirSync(broken);
    fs.writeFileSync(path.join(broken, "screen.mov"), "movie");
    fs.writeFileSync(path.join(broken, "project.json"), "{\"duration\": 5, ");
    const unplayable = path.join(library, "2020-01-01 09.00.00");
    fs.mkdirSync(unplayable);
    fs.writeFileSync(path.join(unplayable, "screen.mov"), Buffer.alloc(50000, 7));
    fs.writeFileSync(path.join(unplayable, "project.json"), JSON.stringify({ duration: 5, width: 1920, height: 1080, zooms: [] }));
  });
  const { page } = s;
  try {
    await page.waitForFunction(() => document.getElementById("tw-video")?.readyState >= 1, null, { timeout: 20000 });
    const zooms = readProject(take).zooms;
    const t = widestGap(zooms, 3);
    await seekAndSettle(page, t);
    await page.locator("body").press("z");
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, zooms.length + 1);
    const added = readProject(take).zooms.find((zoom) => Math.abs(zoom.start - t) < 0.01);
    assert.deepEqual([added.x, added.y], [0.5, 0.5]);

    await page.locator(".takes li", { hasText: "10.00.00" }).click();
    const error = page.locator(".main p.error.pad");
    await error.waitFor();
    assert.match(await error.innerText(), /^Can't open this take's project: /);
    assert.equal(await page.locator(".main .editor").count(), 0);

    await page.locator(".takes li", { hasText: "09.00.00" }).click();
    await page.waitForSelector("text=The recording can't be played here.", { timeout: 20000 });
    // The second source tried was the program's own route.
    assert.match(await page.locator("#tw-video").getAttribute("src"), /^\/media\/[0-9a-f]+\.mov$/);
  } finally {
    await s.close();
  }
});
