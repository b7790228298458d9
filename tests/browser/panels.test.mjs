// Pause cutting and the export, from the editor's inspector in a real browser, on demo takes.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { childrenOf, demoTake, dragSlider, session } from "./harness.mjs";

const readProject = (take) => JSON.parse(fs.readFileSync(path.join(take, "project.json"), "utf8"));
const exportOf = (take) => `${take}.mp4`;

function probe(file) {
  const out = execFileSync("ffprobe", ["-v", "error", "-show_entries",
    "stream=codec_type,codec_name,width,height,r_frame_rate", "-of", "json", file], { encoding: "utf8" });
  return JSON.parse(out).streams;
}

test("an opened take's sound is measured and drawn; ticking Cut the pauses cuts them and follows the sliders", async () => {
  let take;
  const s = await session([], (library) => { take = demoTake(library, 8); });
  const { page } = s;
  try {
    const box = page.locator(".blanks .check input");
    await box.waitFor();
    assert.equal(await box.isChecked(), false);

    // Measured as the take opens, on the worker: the timeline's lower lane shows the sound, with
    // its peaks where the demo take's voice is and nothing in its pauses.
    await page.locator("#tw-timeline .track .wave path").waitFor({ timeout: 30000 });
    assert.ok(fs.existsSync(path.join(take, "loudness.json")));
    const loudness = JSON.parse(fs.readFileSync(path.join(take, "loudness.json"), "utf8"));
    const bars = await page.locator("#tw-timeline .track .wave path").getAttribute("d");
    const columns = new Set([...bars.matchAll(/M(\d+) /g)].map((m) => Number(m[1])));
    const loudAt = (t) => loudness.db[Math.floor(t / loudness.window)] > -40;
    for (let column = 0; column < 800; column += 10) {
      const t = ((column + 0.5) / 800) * 8;
      if (loudAt(t)) assert.ok(columns.has(column), `no bar at ${t} s, where the sound is loud`);
    }
    assert.ok(columns.size < 800, "bars where the take is silent");
    assert.equal(await box.isDisabled(), false);

    await box.click();
    // The click itself ticks the box in the page; the panel unticks and disables it while it listens.
    await page.waitForFunction(() => document.querySelectorAll(".blanks .field").length === 2, null, { timeout: 30000 });
    assert.equal(await box.isChecked(), true);
    assert.equal(await box.isDisabled(), false);
    assert.deepEqual(await page.locator(".blanks .field .value").allInnerTexts(), ["-45 dB", "1.0 s"]);
    const hint = await page.locator(".blanks p.hint").innerText();
    assert.equal(hint, "2 cuts \u00B7 0:08 \u2192 0:05. The hatched stretches on the timeline are cut; click one to keep it.");
    assert.equal(await page.locator("#tw-timeline .cut").count(), 2);
    assert.ok(fs.existsSync(path.join(take, "loudness.json")));
    assert.equal(readProject(take).cuts.length, 2);

    // A click on a hatched stretch keeps it; the count follows.
    await page.locator("#tw-timeline .cut").first().click();
    await page.waitForFunction(() => document.querySelector(".blanks p.hint").textContent.startsWith("1 cut \u00B7"));
    assert.equal(await page.locator("#tw-timeline .cut.kept").count(), 1);

    // A drag of the pause length: live, saved when let go, one undo step.
    const length = page.locator(".blanks .field", { hasText: "Pauses longer than" }).locator("input");
    const drag = await dragSlider(page, length, 3.0);
    await page.waitForFunction(() => document.querySelectorAll(".blanks .field .value")[1].textContent === "3.0 s");
    assert.equal(await page.locator("#tw-timeline .cut").count(), 0, "the pauses did not follow the drag");
    assert.equal(readProject(take).blanks.min_pause_secs, 1.0, "saved during the drag");
    await drag.release();
    await page.waitForFunction(() => document.querySelector(".blanks p.hint").textContent.startsWith("0 cuts \u00B7 0:08 \u2192 0:08"));
    await page.waitForTimeout(300);
    assert.equal(readProject(take).blanks.min_pause_secs, 3.0);
    await page.locator(".transport button", { hasText: "Undo" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".blanks .field .value")[1].textContent === "1.0 s");
    assert.equal(await page.locator("#tw-timeline .cut.kept").count(), 1);

    // Unticking hides the cuts and keeps them in the project.
    await box.click();
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .cut").length === 0);
    assert.equal(await page.locator(".blanks .field").count(), 0);
    assert.equal(readProject(take).blanks, undefined);
    assert.equal(readProject(take).cuts.length, 2);
  } finally {
    await s.close();
  }
});

test("the export panel exports at the chosen size and rate, says where, and can cancel", async () => {
  let take;
  const s = await session([], (library) => { take = demoTake(library, 6); });
  const { page, tarnwick } = s;
  try {
    await page.locator(".export button", { hasText: "Export MP4" }).waitFor();
    assert.deepEqual(await page.locator(".export .segmented button.on").allInnerTexts(), ["1080p", "60 fps"]);
    await page.locator(".export .segmented button", { hasText: "30 fps" }).click();
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".export .segmented button.on")].map((b) => b.textContent).join() === "1080p,30 fps");

    await page.locator(".export button", { hasText: "Export MP4" }).click();
    await page.locator(".export .progress .bar").waitFor();
    assert.equal(await page.locator(".export .segmented button", { hasText: "4K" }).isDisabled(), true);
    await page.waitForFunction(() => parseFloat(document.querySelector(".export .bar")?.style.width ?? "0") > 0,
      null, { timeout: 120000 });
    await page.locator(".export p.hint").waitFor({ timeout: 240000 });
    assert.equal(await page.locator(".export p.hint").innerText(), `Saved ${path.basename(take)}.mp4`);
    assert.equal(await page.locator(".export button", { hasText: "Show in Files" }).count(), 1);
    const streams = probe(exportOf(take));
    const video = streams.find((stream) => stream.codec_type === "video");
    assert.deepEqual([video.codec_name, video.width, video.height, video.r_frame_rate], ["h264", 1920, 1080, "30/1"]);
    assert.ok(streams.some((stream) => stream.codec_type === "audio"), "the export has no sound");

    // Again at 60 fps, cancelled as soon as frames flow: the earlier file stays, nothing is left running.
    const earlier = fs.readFileSync(exportOf(take));
    await page.locator(".export .segmented button", { hasText: "60 fps" }).click();
    await page.locator(".export button", { hasText: "Export again" }).click();
    await page.waitForFunction(() => parseFloat(document.querySelector(".export .bar")?.style.width ?? "0") > 0,
      null, { timeout: 120000 });
    await page.locator(".export button", { hasText: "Cancel" }).click();
    await page.locator(".export button", { hasText: "Export MP4" }).waitFor({ timeout: 60000 });
    assert.equal(await page.locator(".export .error").count(), 0);
    assert.ok(fs.readFileSync(exportOf(take)).equals(earlier), "the cancel touched the earlier export");
    assert.deepEqual(fs.readdirSync(path.dirname(take)).sort(), [path.basename(take), `${path.basename(take)}.mp4`].sort());
    assert.deepEqual(childrenOf(tarnwick.pid).filter((name) => name === "ffmpeg"), []);
  } finally {
    await s.close();
  }
});

test("the export folder is checked before anything starts, and another one can be given", async () => {
  let take;
  const s = await session([], (library) => { take = demoTake(library, 2); });
  const { page, tarnwick } = s;
  try {
    const folder = page.getByRole("textbox", { name: "Export folder" });
    await folder.waitFor();
    assert.equal(await folder.inputValue(), path.dirname(take));
    const give = async (text) => {
      await folder.fill(text);
      await folder.press("Enter");
      await folder.blur();
    };

    // A file where the folder should be: said at once, in words, and nothing runs.
    const inTheWay = path.join(take, "screen.mov");
    await give(inTheWay);
    await page.waitForFunction((wanted) => document.querySelector(".export input[type=text]").value === wanted, inTheWay);
    await page.locator(".export button", { hasText: "Export MP4" }).click();
    await page.locator(".export .error").waitFor();
    assert.equal(await page.locator(".export .error").innerText(),
      `Can't write to ${inTheWay}: not a directory. Choose another folder.`);
    assert.deepEqual(childrenOf(tarnwick.pid).filter((name) => name === "ffmpeg"), []);

    await give("Videos");
    await page.locator(".export .error", { hasText: "must be a full path" }).waitFor();

    const elsewhere = path.join(s.root, "exports");
    fs.mkdirSync(elsewhere);
    await give(elsewhere);
    await page.waitForFunction((wanted) => document.querySelector(".export input[type=text]").value === wanted, elsewhere);
    await page.locator(".export button", { hasText: "Try again" }).click();
    await page.locator(".export p.hint", { hasText: "Saved" }).waitFor({ timeout: 240000 });
    assert.ok(fs.existsSync(path.join(elsewhere, `${path.basename(take)}.mp4`)));
    assert.equal(fs.existsSync(exportOf(take)), false);
  } finally {
    await s.close();
  }
});

// Sets a range input as a keyboard would: a value, then the end of the gesture.
async function setSlider(input, value) {
  await input.evaluate((element, to) => {
    element.value = String(to);
    element.dispatchEvent(new Event("input", { bubbles: true }));
    element.dispatchEvent(new Event("change", { bubbles: true }));
  }, value);
}

test("the automatic zooms follow their settings live, leave the user's zooms, undo in one step and can be kept", async () => {
  let take;
  const s = await session([], (library) => { take = demoTake(library, 8); });
  const { page } = s;
  try {
    // The demo's clicks at 0.75 s and 4.95 s make two zooms; the first is made the user's by editing it.
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .zoom").length === 2);
    assert.deepEqual(readProject(take).zooms.map((zoom) => [zoom.start, zoom.end]), [[0, 2.25], [4.15, 6.45]]);
    await page.locator("#tw-timeline .zoom").first().click();
    await page.waitForFunction(() => document.querySelector(".inspector h2")?.textContent === "Zoom 1");
    await setSlider(page.locator(".inspector .field", { hasText: /^Zoom/ }).locator("input"), 2.5);
    await page.locator(".inspector button", { hasText: "Done" }).click();
    await page.waitForFunction(() => document.querySelector("#tw-timeline .zoom").classList.contains("by-hand"));
    assert.equal(readProject(take).zooms[0].by_hand, true);
    const edited = readProject(take);

    // Dragging Lead-in moves the automatic zoom as the slider moves, before it is let go.
    const heading = page.locator(".auto-zoom summary h2");
    assert.equal(await heading.innerText(), "Automatic zooms");
    assert.equal(await page.locator(".auto-zoom .field").first().isVisible(), false, "folded at first");
    await heading.click();
    const leadIn = page.locator(".auto-zoom .field", { hasText: "Lead-in" }).locator("input");
    await leadIn.scrollIntoViewIfNeeded();
    const lefts = () => page.evaluate(() => [...document.querySelectorAll("#tw-timeline .zoom")].map((z) => z.style.left));
    const [mineLeft, autoLeft] = await lefts();
    const leadShown = page.locator(".auto-zoom .field", { hasText: "Lead-in" }).locator(".value");
    const drag = await dragSlider(page, leadIn, 2);
    await leadShown.filter({ hasText: "2.0 s" }).waitFor();
    assert.notEqual((await lefts())[1], autoLeft, "the zoom did not follow the drag");
    assert.deepEqual(readProject(take), edited, "saved before the slider was let go");
    await drag.release();
    const lead = 2;
    let saved;
    for (let tries = 0; tries < 50 && !saved?.auto_zoom; tries++) {
      await page.waitForTimeout(100);
      saved = readProject(take);
    }
    assert.equal(saved.auto_zoom.lead_secs, lead);
    assert.deepEqual(saved.zooms[0], edited.zooms[0], "the user's zoom is left as it was");
    assert.ok(Math.abs(saved.zooms[1].start - (4.95 - lead)) < 1e-6, JSON.stringify(saved.zooms));
    assert.equal((await lefts())[0], mineLeft);

    // The whole drag is one step back.
    await page.keyboard.press("Control+z");
    await page.waitForFunction((was) => document.querySelectorAll("#tw-timeline .zoom")[1].style.left === was, autoLeft);
    assert.deepEqual(readProject(take), edited);

    // Removing the automatic zooms leaves the user's; removing all leaves none; each undoes at once.
    await page.locator(".auto-zoom button", { hasText: "Remove automatic zooms" }).click();
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .zoom").length === 1);
    assert.equal(await page.locator("#tw-timeline .zoom.by-hand").count(), 1);
    assert.equal(await page.locator(".auto-zoom button", { hasText: "Remove automatic zooms" }).isDisabled(), true);
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .zoom").length === 2);
    await page.locator(".auto-zoom button", { hasText: "Remove all zooms" }).click();
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .zoom").length === 0);
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.querySelectorAll("#tw-timeline .zoom").length === 2);

    // The settings kept for new recordings.
    await setSlider(page.locator(".auto-zoom .field", { hasText: "Depth" }).locator("input"), 2.2);
    await page.locator(".auto-zoom button", { hasText: "Use these settings for new recordings" }).click();
    await page.locator(".auto-zoom p.hint", { hasText: "New recordings will use these settings." }).waitFor();
    const kept = JSON.parse(fs.readFileSync(path.join(s.root, "config", "tarnwick", "automatic-zooms.json"), "utf8"));
    assert.equal(kept.scale, 2.2);
    assert.equal(kept.lead_secs, 0.8);
  } finally {
    await s.close();
  }
});
