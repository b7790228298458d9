// A recording's movie plays in Chromium: it is written in one-second fragments, so that it stays
// playable when recording stops abruptly, and both the finished file and one cut off in the
// middle of a fragment must play.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { launchBrowser, temporaryFolder } from "./harness.mjs";

function writeFragmentedMovie(file) {
  execFileSync("ffmpeg", [
    "-v", "error", "-nostdin",
    "-f", "lavfi", "-i", "testsrc2=s=640x360:r=60",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-b:a", "160k",
    "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000", "-flush_packets", "1",
    "-f", "mov", "-y", file,
  ]);
}

async function playFor(page, source, seconds) {
  return page.evaluate(async ({ source, seconds }) => {
    const video = document.createElement("video");
    video.muted = true;
    video.src = source;
    document.body.append(video);
    await video.play();
    await new Promise((resolve) => {
      const check = () => (video.currentTime >= seconds || video.ended ? resolve() : setTimeout(check, 50));
      check();
    });
    return { width: video.videoWidth, height: video.videoHeight, time: video.currentTime, error: video.error };
  }, { source, seconds });
}

test("a movie written in fragments plays, whole and cut off", async () => {
  const root = temporaryFolder();
  const whole = path.join(root, "screen.mov");
  writeFragmentedMovie(whole);
  const bytes = fs.readFileSync(whole);
  fs.writeFileSync(path.join(root, "cut.mov"), bytes.subarray(0, Math.floor(bytes.length * 0.6)));
  fs.writeFileSync(path.join(root, "page.html"), "<!doctype html><body></body>");

  const context = await launchBrowser(root);
  try {
    const page = await context.newPage();
    await page.goto(`file://${root}/page.html`);
    const played = await playFor(page, "screen.mov", 1.5);
    assert.deepEqual(played, { width: 640, height: 360, time: played.time, error: null });
    assert.ok(played.time >= 1.5);
    const cut = await playFor(page, "cut.mov", 1.0);
    assert.equal(cut.error, null);
    assert.equal(cut.width, 640);
    assert.ok(cut.time >= 1.0, `the cut-off movie played to ${cut.time} s`);
  } finally {
    await context.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
