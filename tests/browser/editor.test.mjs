// The editor in a real browser on demo takes: opening, playing, scrubbing, zooms added and removed
// with keys, undo and redo, and the takes that can't be opened or played.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { demoTake, dragSlider, session } from "./harness.mjs";

const video = (page) => page.evaluate(() => {
  const element = document.getElementById("tw-video");
  return { ready: element.readyState, width: element.videoWidth, time: element.currentTime, paused: element.paused };
});

// Until the page's video can show its movie's frame.
const untilPlayable = (page) =>
  page.waitForFunction(() => document.getElementById("tw-video")?.readyState >= 2, null, { timeout: 20000 });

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

// Waits for the inspector's top panel to be the one with this heading.
const headed = (page, text) =>
  page.waitForFunction((wanted) => document.querySelector(".inspector h2")?.textContent === wanted, text);

async function seekAndSettle(page, t) {
  await page.evaluate((time) => window.tw.seek(time), t);
  // The script reports the new place to the editor, which the next key then uses.
  await page.waitForFunction((time) => Math.abs(window.tw.sent.t - time) < 0.01, t);
  await page.waitForTimeout(400);
}

test("the editor opens a take, plays, scrubs, and edits zooms with keys and buttons", async () => {
  let take;
  const s = await session([], (library) => { take = demoTake(library, 8); });
  const { page } = s;
  try {
    await untilPlayable(page);
    assert.equal((await video(page)).width, 1920);
    assert.equal(await page.locator(".transport .time").innerText(), "0:00.0 / 0:08");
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

    // Aiming: tenths while paused, "." and "," a frame on and back, the time under the pointer.
    await page.locator("body").press("ArrowRight");
    await page.waitForFunction(() => Math.abs(document.getElementById("tw-video").currentTime - 5) < 0.1);
    const aimed = await page.evaluate(() => document.getElementById("tw-video").currentTime);
    await page.waitForFunction((t) => document.getElementById("tw-time").textContent === `0:0${Math.floor(t)}.${Math.floor((t % 1) * 10 + 1e-6)}`, aimed);
    const frame = await page.evaluate(() => 1 / window.tw.track.fps);
    await page.locator("body").press(".");
    await page.waitForFunction((t) => Math.abs(document.getElementById("tw-video").currentTime - t) < 0.002, aimed + frame);
    await page.locator("body").press(",");
    await page.locator("body").press(",");
    await page.waitForFunction((t) => Math.abs(document.getElementById("tw-video").currentTime - t) < 0.002, aimed - frame);
    await page.mouse.move(timeline.x + timeline.width * 0.25, timeline.y + 3);
    await page.waitForFunction(() => document.getElementById("tw-hover-time").textContent === "0:02.0");
    assert.equal(await page.locator("#tw-hover-time").isVisible(), true);
    await page.mouse.move(timeline.x + timeline.width * 0.25, timeline.y - 40);
    await page.waitForFunction(() => getComputedStyle(document.getElementById("tw-hover-time")).display === "none");

    // The controls have names and say their states, as the accessibility tree gives them.
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await page.getByRole("button", { name: "Play", exact: true }).count(), 1);
    assert.equal(await page.getByRole("button", { name: "Indigo to pink", pressed: true }).count(), 1);
    assert.equal(await page.getByRole("button", { name: "Near black", pressed: false }).count(), 1);
    assert.equal(await page.getByRole("button", { name: "Screen", pressed: true }).count(), 1);
    assert.equal(await page.getByRole("button", { name: "16:9", pressed: false }).count(), 1);
    assert.equal(await page.getByRole("button", { name: "1080p", pressed: true }).count(), 1);
    await page.getByRole("button", { name: "Near black" }).click();
    await page.getByRole("button", { name: "Near black", pressed: true }).waitFor();
    await page.getByRole("button", { name: "Undo" }).click();
    await page.getByRole("button", { name: "Indigo to pink", pressed: true }).waitFor();

    // Nothing left to undo, one step to redo: the buttons say so.
    const disabled = (text) => page.locator(".transport button", { hasText: text }).isDisabled();
    assert.equal(await disabled("Undo"), true);
    assert.equal(await disabled("Redo"), false);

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
    assert.equal(await page.locator(".inspector h2").first().innerText(), `Zoom ${index + 1}`);
    assert.equal(await page.locator("#tw-timeline .zoom.selected").count(), 1);

    await page.keyboard.press("Control+z");
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, before.length);
    assert.deepEqual(readProject(take).zooms, before);
    assert.equal(await disabled("Undo"), true);
    assert.equal(await disabled("Redo"), false);
    await page.keyboard.press("Control+y");
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, before.length + 1);
    await page.keyboard.press("Control+z");
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, before.length);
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
    await headed(page, `Zoom ${index + 1}`);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".inspector h2").textContent === "Style");
    await seekAndSettle(page, added.start + 0.5);
    await page.locator(".transport button", { hasText: "+ Zoom" }).click();
    await page.waitForSelector("text=There's no room for a zoom here: move the playhead to a gap.");
  } finally {
    await s.close();
  }
});

test("a take without a pointer log zooms on the middle; one that lost frames, one from a desktop that kept the pointer to itself, broken and unplayable takes say why", async () => {
  let take;
  const s = await session([], (library) => {
    take = demoTake(library, 3);
    // A copy that lost frames while it was recorded.
    const busy = path.join(library, "2020-01-01 11.00.00");
    fs.cpSync(take, busy, { recursive: true });
    fs.writeFileSync(path.join(busy, "events.json"),
                     JSON.stringify({ cursor: [], clicks: [], frames: { total: 180, dropped: 9 } }));
    // Copies from Wayland desktops: one that shares neither the pointer nor the clicks, one that
    // shares the pointer but not the clicks.
    for (const [name, shared] of [["2020-01-01 12.00.00", { pointer_shared: false, clicks_shared: false }],
                                  ["2020-01-01 13.00.00", { clicks_shared: false }]]) {
      fs.cpSync(take, path.join(library, name), { recursive: true });
      fs.writeFileSync(path.join(library, name, "events.json"), JSON.stringify({ cursor: [], clicks: [], ...shared }));
    }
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
    await page.locator(".takes li", { hasText: path.basename(take) }).click();
    await page.waitForFunction(() => document.getElementById("tw-video")?.readyState >= 1, null, { timeout: 20000 });
    assert.equal(await page.locator(".take-note").count(), 0);
    const zooms = readProject(take).zooms;
    const t = widestGap(zooms, 3);
    await seekAndSettle(page, t);
    await page.locator("body").press("z");
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, zooms.length + 1);
    const added = readProject(take).zooms.find((zoom) => Math.abs(zoom.start - t) < 0.01);
    assert.deepEqual([added.x, added.y], [0.5, 0.5]);

    await page.locator(".takes li", { hasText: "11.00.00" }).click();
    await page.waitForSelector(".take-note");
    assert.equal(await page.locator(".take-note").innerText(), "9 of 180 frames were dropped because the machine was busy.");

    await page.locator(".takes li", { hasText: "12.00.00" }).click();
    await page.getByText("This desktop doesn't share the pointer").waitFor();
    assert.equal(await page.locator(".take-note").innerText(),
      "This desktop doesn't share the pointer with other programs, so the recording shows it as it was and nothing " +
      "zooms by itself: add zooms with Z.");
    await page.locator(".takes li", { hasText: "13.00.00" }).click();
    await page.getByText("This desktop doesn't share the clicks").waitFor();
    assert.equal(await page.locator(".take-note").innerText(),
      "This desktop doesn't share the clicks, so nothing zooms by itself: add zooms with Z. Members of the input " +
      "group have their clicks recorded.");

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

test("the style and zoom panels edit the project, one undo step per gesture, and the preview follows", async () => {
  let take;
  const s = await session([], (library) => { take = demoTake(library, 6); });
  const { page } = s;
  const file = () => path.join(take, "project.json");
  try {
    await page.waitForFunction(() => window.tw && window.tw.track && document.querySelector(".inspector h2"));
    const values = () => page.locator(".inspector > :first-child .field .value").allInnerTexts();
    assert.deepEqual(await values(), ["6%", "1.5%", "1.5\u00D7", "0.08 s"]);
    assert.deepEqual(await page.locator(".inspector .auto-zoom .field .value").allTextContents(),
      ["0.8 s", "1.5 s", "1.0 s", "1.8\u00D7", "0.0 s"]);
    assert.deepEqual(await page.locator(".inspector > :first-child .segmented button.on").allInnerTexts(), ["Screen"]);
    assert.equal(await page.locator(".inspector .swatch").first().getAttribute("class"), "swatch on");
    assert.equal(await page.locator(".inspector > :first-child .check input").isChecked(), true);

    // The active preset again: nothing to record, nothing written.
    const written = fs.statSync(file()).mtimeMs;
    await page.locator(".inspector .segmented button", { hasText: "Screen" }).click();
    await page.waitForTimeout(300);
    assert.equal(fs.statSync(file()).mtimeMs, written);

    // A padding drag: live in the preview, saved once when let go, one undo step.
    const content = () => page.locator("#tw-content").boundingBox();
    const before = await content();
    const padding = page.locator(".inspector .field", { hasText: "Padding" }).locator("input");
    const drag = await dragSlider(page, padding, 0.1);
    await page.waitForFunction(() => document.querySelector(".inspector .field .value").textContent === "10%");
    const during = await content();
    assert.ok(during.x > before.x + 5 && during.width < before.width - 10, "the preview did not follow the drag");
    assert.equal(fs.statSync(file()).mtimeMs, written, "saved during the drag");
    await drag.release();
    await page.waitForTimeout(300);
    assert.equal(readProject(take).style.padding, 0.1);
    // The slider has the keyboard focus now, and keys typed into it are its own: the button undoes.
    const undo = page.locator(".transport button", { hasText: "Undo" });
    await undo.click();
    await page.waitForFunction(() => document.querySelector(".inspector .field .value").textContent === "6%");
    assert.equal(await padding.inputValue(), "0.06");
    assert.equal(readProject(take).style.padding, 0.06);
    assert.equal(await undo.isDisabled(), true, "nothing further to undo");
    assert.equal(readProject(take).style.padding, 0.06);

    // A portrait frame: the stage turns and the content box moves.
    await page.locator(".inspector .segmented button", { hasText: "9:16" }).click();
    await page.waitForFunction(() => document.getElementById("tw-stage").style.aspectRatio === "1080 / 1920");
    assert.equal(readProject(take).style.aspect, "Portrait9x16");

    // The zoom panel: go to start moves the video only; delete, then undo, keeps the style panel.
    const zooms = readProject(take).zooms;
    assert.ok(zooms.length > 0);
    await page.locator("#tw-timeline .zoom").first().click();
    await headed(page, "Zoom 1");
    const untouched = fs.statSync(file()).mtimeMs;
    await page.evaluate(() => window.tw.seek(5));
    await page.locator(".inspector button", { hasText: "Go to start" }).click();
    await page.waitForFunction((t) => Math.abs(document.getElementById("tw-video").currentTime - t) < 0.01, zooms[0].start);
    await page.locator(".inspector button", { hasText: "Done" }).click();
    await page.waitForFunction(() => document.querySelector(".inspector h2").textContent === "Style");
    assert.equal(fs.statSync(file()).mtimeMs, untouched);

    await page.locator("#tw-timeline .zoom").first().click();
    await page.locator(".inspector button.danger", { hasText: "Delete" }).click();
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, zooms.length - 1);
    await page.keyboard.press("Control+z");
    await page.waitForFunction((n) => document.querySelectorAll("#tw-timeline .zoom").length === n, zooms.length);
    assert.deepEqual(readProject(take).zooms, zooms);
    assert.equal(await page.locator(".inspector h2").first().innerText(), "Style");
  } finally {
    await s.close();
  }
});

test("while the movie's data is on its way, Play shows that it waits; a refused start says why and shows Play again", async () => {
  let take;
  const s = await session([], (library) => { take = demoTake(library, 4); });
  const { page } = s;
  try {
    await untilPlayable(page);
    // From now on the movie's server answers slowly, as on a busy machine: a seek far ahead must wait for it.
    let held = 0;
    await page.route((url) => url.pathname.endsWith(".mov") || url.pathname.includes("/media"), async (route) => {
      held += 1;
      await new Promise((resolve) => setTimeout(resolve, 2500));
      await route.continue().catch(() => {});
    });
    await page.evaluate(() => {
      const video = document.getElementById("tw-video");
      video.src = video.src.replace(/(\?.*)?$/, (query) => `${query || "?"}${query ? "&" : ""}fresh=1`);
      video.load();
    });
    await page.locator(".transport .play").click();
    await page.getByRole("status").filter({ hasText: "Loading…" }).waitFor({ timeout: 10000 });
    assert.equal(await page.getByRole("button", { name: "Loading…" }).count(), 1);
    await page.waitForFunction(() => document.querySelector(".transport .play").textContent === "\u275A\u275A", null,
      { timeout: 30000 });
    assert.equal(await page.locator(".transport .loading").count(), 0);
    assert.ok(held > 0, "the slow route was never asked");
    await page.locator(".transport .play").click();
    await page.unroute(() => true);

    // A start that the browser refuses.
    await page.evaluate(() => {
      HTMLMediaElement.prototype.play = function () {
        return Promise.reject(new DOMException("The element has no supported sources.", "NotSupportedError"));
      };
    });
    await page.locator(".transport .play").click();
    await page.locator(".play-failed").waitFor();
    assert.equal(await page.locator(".play-failed").innerText(), "Can't play the recording: The element has no supported sources.");
    assert.equal(await page.locator(".transport .play").textContent(), "\u25B6");
  } finally {
    await s.close();
  }
});

test("the keyboard reaches every part in order, opens a zoom from the timeline, and shows where it is", async () => {
  const s = await session([], (library) => { demoTake(library, 4); });
  const { page } = s;
  try {
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .zoom").length > 0);
    await page.evaluate(() => document.activeElement?.blur());
    const reached = [];
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press("Tab");
      reached.push(await page.evaluate(() => {
        const element = document.activeElement;
        return element.getAttribute("aria-label") || element.textContent.trim() || element.tagName;
      }));
      if (reached.at(-1).startsWith("Zoom 1,")) break;
    }
    const at = (text) => reached.findIndex((name) => name.startsWith(text));
    for (const name of ["Move to the Trash…", "Play", "+ Zoom", "Zoom 1,"])
      assert.ok(at(name) >= 0, `${name} not reached: ${reached.join(" | ")}`);
    assert.ok(at("Move to the Trash…") < at("Play") && at("Play") < at("Zoom 1,"), reached.join(" | "));
    assert.equal(reached.filter((name) => /^\d{4}-\d\d-\d\d /.test(name)).length, 1, "the take's name is reached once");

    // The keyboard's ring is not the selection's.
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineColor);
    assert.equal(ring, "rgb(251, 191, 36)");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".inspector h2")?.textContent === "Zoom 1");
    assert.equal(await page.evaluate(() => document.getElementById("tw-video").paused), true);
  } finally {
    await s.close();
  }
});

test("the timeline trims with its handles and keys, cuts a chosen stretch and restores it, one undo step each", async () => {
  let take;
  const s = await session([], (library) => { take = demoTake(library, 8); });
  const { page } = s;
  try {
    await untilPlayable(page);
    const box = await page.locator("#tw-timeline").boundingBox();
    const x = (t) => box.x + (box.width * t) / 8;
    const track = box.y + box.height - 8;  // the lower lane
    const total = () => page.locator(".transport .time").innerText();
    const drag = async (from, to, y) => {
      await page.mouse.move(from, y);
      await page.mouse.down();
      for (let i = 1; i <= 6; i++) await page.mouse.move(from + ((to - from) * i) / 6, y);
      await page.mouse.up();
    };
    const trimmed = () => readProject(take).trim;
    const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.06, `${what}: ${a} against ${b}`);

    // The handles: the start's to 1 s, the end's to 7 s; each drag is saved when let go.
    await drag(box.x + 3, x(1), box.y + box.height / 2);
    await page.waitForFunction(() => document.querySelector(".transport .time").textContent.endsWith("/ 0:07"));
    near(trimmed().start, 1, "the start");
    assert.equal(trimmed().end, 8);
    await drag(box.x + box.width - 3, x(7), box.y + box.height / 2);
    await page.waitForFunction(() => document.querySelector(".transport .time").textContent.endsWith("/ 0:06"));
    near(trimmed().end, 7, "the end");
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.querySelector(".transport .time").textContent.endsWith("/ 0:07"));
    assert.equal(trimmed().end, 8);
    await page.keyboard.press("Control+Shift+Z");
    await page.waitForFunction(() => document.querySelector(".transport .time").textContent.endsWith("/ 0:06"));

    // [ trims the start to the playhead; the handle and the shade follow.
    await seekAndSettle(page, 2);
    await page.locator("body").press("[");
    await page.waitForFunction(() => document.querySelector(".transport .time").textContent.endsWith("/ 0:05"));
    near(trimmed().start, 2, "[");
    const shade = await page.locator("#tw-trimmed-start").boundingBox();
    assert.ok(Math.abs(shade.width - box.width / 4) < 3, `the shade is ${shade.width} px wide`);

    // A drag along the lower track chooses 4–5 s; Delete cuts it, grey beside the pauses.
    assert.equal(await page.locator(".transport .cut-button").isDisabled(), true);
    await drag(x(4), x(5), track);
    await page.locator("#tw-timeline .chosen:not(.choosing)").waitFor();
    assert.equal(await page.locator(".transport .cut-button").isDisabled(), false);
    await page.keyboard.press("Delete");
    await page.locator("#tw-timeline .cut.by-hand").waitFor();
    await page.waitForFunction(() => document.querySelector(".transport .time").textContent.endsWith("/ 0:04"));
    const [cut] = readProject(take).hand_cuts;
    near(cut.start, 4, "the cut's start");
    near(cut.end, 5, "the cut's end");
    assert.equal(await page.locator("#tw-timeline .chosen:not(.choosing)").count(), 0);
    assert.equal(await page.getByRole("button", { name: "Your cut, 4.0 to 5.0 s" }).count(), 1);

    // Playing from 3.5 s jumps over the cut.
    await seekAndSettle(page, 3.5);
    await page.evaluate(() => {
      window.seen = [];
      const look = () => { window.seen.push(document.getElementById("tw-video").currentTime); if (window.seen.length < 400) requestAnimationFrame(look); };
      look();
    });
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.getElementById("tw-video").currentTime > 5.3, null, { timeout: 10000 });
    await page.keyboard.press("Space");
    const inside = (await page.evaluate(() => window.seen)).filter((t) => t > 4.1 && t < 4.9);
    assert.deepEqual(inside, [], "played inside the cut");

    // Pause cutting on and off leaves the user's cut alone.
    const pauses = page.locator(".blanks .check input");
    await pauses.click();
    await page.waitForFunction(() => document.querySelectorAll(".blanks .field").length === 2, null, { timeout: 30000 });
    await pauses.click();
    await page.waitForFunction(() => document.querySelectorAll(".blanks .field").length === 0);
    assert.equal(readProject(take).hand_cuts.length, 1);

    // A click on the cut, in the lower lane under the zooms, restores it; Undo cuts it again.
    const block = page.locator("#tw-timeline .cut.by-hand");
    const size = await block.boundingBox();
    await block.click({ position: { x: size.width / 2, y: size.height - 6 } });
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .cut.by-hand").length === 0);
    assert.equal(readProject(take).hand_cuts, undefined);
    await page.keyboard.press("Control+z");
    await page.locator("#tw-timeline .cut.by-hand").waitFor();
    assert.equal(readProject(take).hand_cuts.length, 1);

    // A click on the track is no choice: it only moves the playhead.
    await page.mouse.click(x(6), track);
    await page.waitForFunction(() => Math.abs(document.getElementById("tw-video").currentTime - 6) < 0.1);
    assert.equal(await page.locator(".transport .cut-button").isDisabled(), true);
  } finally {
    await s.close();
  }
});

test("the timeline magnifies with + and - and Ctrl+wheel, its ruler follows, and a click still finds its time", async () => {
  const s = await session([], (library) => { demoTake(library, 30); });
  const { page } = s;
  try {
    await untilPlayable(page);
    const labels = () => page.locator("#tw-timeline .ruler .tick").allInnerTexts();
    const width = () => page.evaluate(() => document.getElementById("tw-timeline").getBoundingClientRect().width /
      document.getElementById("tw-timeline-view").getBoundingClientRect().width);
    assert.deepEqual(await labels(), ["0:00", "0:05", "0:10", "0:15", "0:20", "0:25"]);
    assert.ok(Math.abs((await width()) - 1) < 0.01);

    // Twice as wide: fifteen seconds in view, a label every two.
    await page.locator("body").press("+");
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .ruler .tick").length === 15);
    assert.deepEqual((await labels()).slice(0, 3), ["0:00", "0:02", "0:04"]);
    assert.ok(Math.abs((await width()) - 2) < 0.02, `the timeline is ${await width()} times the view`);

    // Ctrl+wheel over the timeline magnifies further: a label every second.
    const view = await page.locator("#tw-timeline-view").boundingBox();
    await page.mouse.move(view.x + view.width / 2, view.y + 30);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -400);
    await page.keyboard.up("Control");
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .ruler .tick").length === 30);

    // Scrolled and magnified, a click on the lower lane still seeks to the time under it.
    const box = await page.locator("#tw-timeline").boundingBox();
    const x = view.x + view.width * 0.7;
    const expected = ((x - box.x) / box.width) * 30;
    await page.mouse.click(x, box.y + box.height - 8);
    await page.waitForFunction((t) => Math.abs(document.getElementById("tw-video").currentTime - t) < 0.1, expected);

    // - back to the whole take.
    for (let i = 0; i < 4; i++) await page.locator("body").press("-");
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .ruler .tick").length === 6);
    assert.ok(Math.abs((await width()) - 1) < 0.01);
  } finally {
    await s.close();
  }
});
