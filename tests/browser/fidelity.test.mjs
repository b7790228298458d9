// The preview shows what the export draws. A demo take with zooms and its pauses cut is exported;
// the preview, paused at the same moments in Chromium, is photographed and compared with the
// exported frames: the content box and the part of the recording in view must land within 2
// output pixels, the pointer within 4. The same measure must fail for a preview whose geometry
// is off by one frame, or whose padding, corners or pointer are wrong.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { session, tarnwickCommand } from "./harness.mjs";

const WIDTH = 1920;
const HEIGHT = 1080;
const FPS = 30;

// A grey picture of the export's size from any picture file, or from one frame of a movie.
function grey(file, frame) {
  const filters = [];
  if (frame !== undefined) filters.push(`select=eq(n\\,${frame})`);
  filters.push(`scale=${WIDTH}:${HEIGHT}:flags=bicubic`);
  const bytes = execFileSync("ffmpeg", ["-v", "error", "-nostdin", "-i", file, "-vf", filters.join(","), "-frames:v", "1",
    "-f", "rawvideo", "-pix_fmt", "gray", "-"], { maxBuffer: 64 << 20 });
  assert.equal(bytes.length, WIDTH * HEIGHT, `no frame ${frame} in ${file}`);
  return bytes;
}

// How alike the patch of `a` at (x + dx, y + dy) and that of `b` at (x, y) are: their normalised
// correlation, 1 for the same picture whatever its brightness and contrast. Resampling the zoomed
// recording differs a little between the browser and the compositor; this measure ignores that.
function patchLikeness(a, b, x, y, size, dx, dy) {
  let sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  for (let j = 0; j < size; j += 2) {
    for (let i = 0; i < size; i += 2) {
      const va = a[(y + dy + j) * WIDTH + x + dx + i];
      const vb = b[(y + j) * WIDTH + x + i];
      sa += va; sb += vb; saa += va * va; sbb += vb * vb; sab += va * vb; n++;
    }
  }
  const cov = sab / n - (sa / n) * (sb / n);
  const varA = saa / n - (sa / n) ** 2;
  const varB = sbb / n - (sb / n) ** 2;
  return varA <= 0 || varB <= 0 ? 0 : cov / Math.sqrt(varA * varB);
}

function spread(picture, x, y, size) {
  let sum = 0;
  let squares = 0;
  for (let j = 0; j < size; j += 2) {
    for (let i = 0; i < size; i += 2) {
      const v = picture[(y + j) * WIDTH + x + i];
      sum += v;
      squares += v * v;
    }
  }
  const count = (size / 2) * (size / 2);
  return Math.sqrt(Math.max(0, squares / count - (sum / count) ** 2));
}

const PATCH = 64;
const SEARCH = 6;
const LIKENESS = 0.8;  // a right preview scores above 0.9 on every edge patch, a wrong one far below

// Every textured patch of the exported frame is found in the preview: the shift that matches it
// best and what is left over. Patches on the content box's edge (the frame: padding, corners,
// shadow) must all agree; inside, 90 % must (text lines and flat stretches can mislead a few).
function compareContent(preview, exported, content, avoid) {
  const edge = [];
  const inside = [];
  for (let y = SEARCH; y + PATCH + SEARCH <= HEIGHT; y += PATCH) {
    for (let x = SEARCH; x + PATCH + SEARCH <= WIDTH; x += PATCH) {
      const overlaps = (r) => x < r.x + r.w && x + PATCH > r.x && y < r.y + r.h && y + PATCH > r.y;
      if (avoid && overlaps(avoid)) continue;
      if (spread(exported, x, y, PATCH) < 10) continue;
      // An edge matches itself shifted along it, so what counts is whether a shift of at most 2
      // pixels matches about as well as the best shift does, and well enough.
      let best = { likeness: -Infinity, dx: 0, dy: 0 };
      let near = -Infinity;
      for (let dy = -SEARCH; dy <= SEARCH; dy++) {
        for (let dx = -SEARCH; dx <= SEARCH; dx++) {
          const likeness = patchLikeness(preview, exported, x, y, PATCH, dx, dy);
          if (likeness > best.likeness) best = { likeness, dx, dy };
          if (Math.max(Math.abs(dx), Math.abs(dy)) <= 2) near = Math.max(near, likeness);
        }
      }
      best.near = near;
      const agrees = near >= LIKENESS && near >= best.likeness - 0.02;
      const inner = { x: content.x + PATCH, y: content.y + PATCH, w: content.w - 2 * PATCH, h: content.h - 2 * PATCH };
      const onEdge = overlaps(content) && !(x >= inner.x && x + PATCH <= inner.x + inner.w && y >= inner.y && y + PATCH <= inner.y + inner.h);
      (onEdge ? edge : inside).push({ x, y, ...best, agrees });
    }
  }
  const insideAgreeing = inside.filter((p) => p.agrees).length / Math.max(1, inside.length);
  const edgeFailures = edge.filter((p) => !p.agrees);
  return {
    agrees: edge.length > 0 && inside.length > 0 && edgeFailures.length === 0 && insideAgreeing >= 0.9,
    summary: `${edge.length - edgeFailures.length}/${edge.length} edge patches and ${Math.round(insideAgreeing * 100)}% of ${inside.length} inner ones agree` +
      (edgeFailures.length ? `; first failing edge patch ${JSON.stringify(edgeFailures[0])}` : ""),
  };
}

// The pointer: its pixels in the preview are where the preview differs from itself without the
// pointer. The shift of those pixels that best matches the exported frame is where the export drew
// it, relative to the preview; and there must be a pointer there, matching better than no pointer.
function comparePointer(previewWith, previewWithout, exported, near) {
  const mask = [];
  for (let y = Math.max(0, near.y - 12); y < Math.min(HEIGHT, near.y + near.h + 12); y++) {
    for (let x = Math.max(0, near.x - 12); x < Math.min(WIDTH, near.x + near.w + 12); x++) {
      if (Math.abs(previewWith[y * WIDTH + x] - previewWithout[y * WIDTH + x]) > 40) mask.push(y * WIDTH + x);
    }
  }
  if (mask.length < 20) return { agrees: false, summary: `no pointer in the preview near ${JSON.stringify(near)}` };
  const cost = (picture, dx, dy) => mask.reduce((sum, p) => sum + Math.abs(exported[p + dy * WIDTH + dx] - picture[p]), 0) / mask.length;
  let best = { cost: Infinity, dx: 0, dy: 0 };
  for (let dy = -8; dy <= 8; dy++) {
    for (let dx = -8; dx <= 8; dx++) {
      const c = cost(previewWith, dx, dy);
      if (c < best.cost) best = { cost: c, dx, dy };
    }
  }
  const withoutCost = cost(previewWithout, best.dx, best.dy);
  const agrees = Math.max(Math.abs(best.dx), Math.abs(best.dy)) <= 4 && best.cost < withoutCost / 2;
  return { agrees, summary: `pointer drawn ${best.dx}, ${best.dy} px from the preview's (${best.cost.toFixed(1)} against ${withoutCost.toFixed(1)} without it)` };
}

const inSkip = (t, skips) => skips.some(([s, e]) => s <= t && t < e);

// Three moments: outside any zoom, at full zoom, and in the middle of a zoom moving in; each away
// from the cuts and, where it can be, with the pointer in view.
function chooseMoments(track) {
  const size = (n) => track.frames[6 * n + 2];
  const pointer = (n) => track.frames[6 * n + 5] > 0;
  const count = track.frames.length / 6;
  const steady = (n, test) => [-3, -2, -1, 0, 1, 2, 3].every((d) => n + d >= 0 && n + d < count && test(n + d));
  const usable = (n) => !inSkip(n / FPS, track.skips) && !inSkip(n / FPS + 0.15, track.skips) && !inSkip(n / FPS - 0.15, track.skips);
  const smallest = Math.min(...Array.from({ length: count }, (_, n) => size(n)));
  const frames = Array.from({ length: count }, (_, n) => n).filter(usable);
  const outside = frames.find((n) => steady(n, (m) => size(m) === 1 && pointer(m)));
  const full = frames.find((n) => steady(n, (m) => Math.abs(size(m) - smallest) < 1e-6 && pointer(m)));
  const moving = frames.filter((n) => n + 1 < count && size(n + 1) < size(n) - 1e-4);
  const middle = (1 + smallest) / 2;
  const zoomingIn = moving.sort((a, b) => Math.abs(size(a) - middle) - Math.abs(size(b) - middle))[0];
  assert.ok(outside !== undefined && full !== undefined && zoomingIn !== undefined, "the demo take lacks a moment to compare");
  return [{ name: "outside a zoom", n: outside }, { name: "at full zoom", n: full }, { name: "zooming in", n: zoomingIn }];
}

// The exported frame that shows source frame `n`: the export keeps every frame not in a cut.
function exportedIndex(n, skips) {
  let kept = 0;
  for (let m = 0; m < n; m++) if (!inSkip(m / FPS, skips)) kept++;
  return kept;
}

test("the preview, paused, shows what the export drew at the same moment", async () => {
  let take;
  const s = await session([], (library) => {
    const made = tarnwickCommand(library, ["demo", "--seconds", "10"]);
    take = made.trim().split("\n").at(-1);
    tarnwickCommand(library, ["measure", take, "--cut"]);
  });
  const { page, root } = s;
  try {
    const project = JSON.parse(fs.readFileSync(path.join(take, "project.json"), "utf8"));
    assert.ok(project.blanks && project.cuts.some((cut) => !cut.keep), "pause cutting is on, with a pause cut");
    assert.ok(project.zooms.length > 0);
    const movie = path.join(root, "export.mp4");
    tarnwickCommand(s.library, ["export", take, "--size", String(WIDTH), "--fps", String(FPS), "-o", movie]);

    await page.waitForFunction(() => window.tw && window.tw.track && document.getElementById("tw-video").readyState >= 2,
      null, { timeout: 20000 });
    // The stage at the export's own size: its width is the limit, its height follows.
    await page.setViewportSize({ width: 2400, height: 1400 });
    const wrap = await page.locator(".stage-wrap").boundingBox();
    await page.setViewportSize({ width: 2400 - Math.round(wrap.width) + WIDTH, height: 1400 });
    await page.waitForFunction(([w, h]) => {
      const box = document.getElementById("tw-stage").getBoundingClientRect();
      return box.width === w && box.height === h;
    }, [WIDTH, HEIGHT]);
    const track = await page.evaluate(() => window.tw.track);
    assert.deepEqual([track.width, track.height, track.fps], [WIDTH, HEIGHT, FPS]);
    const content = track.content;

    const shot = async (file) => {
      const box = await page.locator("#tw-stage").boundingBox();
      await page.screenshot({ path: file, clip: box });
      return grey(file);
    };
    const pauseAt = (t) => page.evaluate(async (time) => {
      const video = document.getElementById("tw-video");
      video.pause();
      await new Promise((resolve) => {
        video.addEventListener("seeked", resolve, { once: true });
        video.currentTime = time;
      });
      for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    }, t);
    const setPointerShown = (shown) => page.evaluate((visible) => {
      document.getElementById("tw-cursor").style.visibility = visible ? "" : "hidden";
    }, shown);
    // A track with other geometry, for the preview to show until the next one arrives.
    const showTrack = (changed) => page.evaluate((value) => window.tw.setTrack(value), changed);

    const pictures = {};
    for (const moment of chooseMoments(track)) {
      // A hair past the frame's time: the video shows that frame for sure, and the geometry is the
      // frame's own (a zoom moving in shifts the view by several pixels within one frame).
      const t = moment.n / FPS + 1e-5;
      await pauseAt(t);
      const withPointer = await shot(path.join(root, "with.png"));
      await setPointerShown(false);
      const withoutPointer = await shot(path.join(root, "without.png"));
      await setPointerShown(true);
      const exported = grey(movie, exportedIndex(moment.n, track.skips));
      const f = track.frames.slice(6 * moment.n, 6 * moment.n + 6);
      const pointer = f[5] > 0 ? { x: Math.round(f[3]), y: Math.round(f[4]), w: Math.ceil(f[5] * 20 / 28), h: Math.ceil(f[5]) } : null;
      const avoid = pointer ? { x: pointer.x - 8, y: pointer.y - 8, w: pointer.w + 16, h: pointer.h + 16 } : null;

      const same = compareContent(withoutPointer, exported, content, avoid);
      console.log(`${moment.name}: ${same.summary}`);
      assert.ok(same.agrees, `${moment.name}: ${same.summary}`);
      if (pointer) {
        const placed = comparePointer(withPointer, withoutPointer, exported, pointer);
        console.log(`${moment.name}: ${placed.summary}`);
        assert.ok(placed.agrees, `${moment.name}: ${placed.summary}`);
      }
      pictures[moment.name] = { t, exported, pointer, avoid, withoutPointer };
    }

    // The same measure tells a wrong preview apart.
    const wrong = async (name, moment, changed, check) => {
      await showTrack(changed);
      await pauseAt(pictures[moment].t - 1e-5);
      await pauseAt(pictures[moment].t);
      const result = await check(pictures[moment]);
      console.log(`${name} (must fail): ${result.summary}`);
      assert.equal(result.agrees, false, `${name} passed: ${result.summary}`);
      await showTrack(track);
    };
    const contentCheck = async (p) => {
      await setPointerShown(false);
      const picture = await shot(path.join(root, "wrong.png"));
      await setPointerShown(true);
      return compareContent(picture, p.exported, content, p.avoid);
    };
    const oneFrameLater = { ...track, frames: [...track.frames.slice(6), ...track.frames.slice(-6)] };
    await wrong("geometry one frame late", "zooming in", oneFrameLater, contentCheck);
    const padded = { ...track, content: { x: content.x + 8, y: content.y + 5, w: content.w - 16, h: content.h - 9 } };
    await wrong("padding 8 pixels wider", "outside a zoom", padded, contentCheck);
    await wrong("corners three times as round", "at full zoom", { ...track, radius: track.radius * 3 }, contentCheck);
    const moved = { ...track, frames: track.frames.map((v, i) => (i % 6 === 3 ? v + 6 : v)) };
    await wrong("pointer 6 pixels to the right", "at full zoom", moved, async (p) => {
      const picture = await shot(path.join(root, "wrong.png"));
      return comparePointer(picture, p.withoutPointer, p.exported, p.pointer);
    });
  } finally {
    await s.close();
  }
});
