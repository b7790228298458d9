// Recording from a browser tab: with a display to record (a private X server) and a microphone (a
// private sound server), the record button starts and stops a recording, and the finished take is
// listed, selected, compacted and opened in the editor.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { launchBrowser, makeLibrary, startTarnwick, temporaryFolder } from "./harness.mjs";

// Starts a program and waits until `ready()` holds; `stop` ends it.
async function startServer(program, args, ready) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "ignore"] });
  let output = "";
  child.stdout.on("data", (chunk) => { output += chunk; });
  for (let i = 0; i < 200 && !ready(output); i++) await new Promise((resolve) => setTimeout(resolve, 50));
  if (!ready(output)) throw new Error(`${program} did not start`);
  return { output, stop: () => child.kill("SIGTERM") };
}

test("the record button records the display and the take opens in the editor", async () => {
  const root = temporaryFolder();
  const xvfb = await startServer("Xvfb", ["-displayfd", "1", "-screen", "0", "640x360x24", "-nolisten", "tcp"],
    (out) => out.includes("\n"));
  const socket = path.join(root, "pulse", "native");
  fs.mkdirSync(path.dirname(socket));
  const pulse = await startServer("pulseaudio", ["--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
    "--use-pid-file=false", "--load=module-null-sink sink_name=nullsink",
    `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`], () => fs.existsSync(socket));
  process.env.DISPLAY = `:${xvfb.output.trim()}`;
  process.env.PULSE_SERVER = `unix:${socket}`;
  process.env.PULSE_RUNTIME_PATH = path.dirname(socket);
  delete process.env.WAYLAND_DISPLAY;

  const library = makeLibrary(root, []);
  const tarnwick = await startTarnwick(root, library);
  const browser = await launchBrowser(root);
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    await page.goto(tarnwick.address);
    const button = page.locator(".sidebar button.record");
    await button.waitFor();
    assert.equal(await button.innerText(), "Record");
    assert.equal(await page.locator(".sidebar > p.hint").first().innerText(), "Records the display under the pointer.");

    await button.click();
    await page.waitForFunction(() => document.querySelector(".sidebar button.record")?.className === "record on");
    // "Starting…" until the first picture is in and the sound is open, then "Stop".
    await page.waitForFunction(() => document.querySelector(".sidebar button.record")?.textContent === "Stop");
    await page.waitForTimeout(2000);
    await button.click();
    await page.waitForFunction(() => document.querySelector(".sidebar button.record")?.textContent === "Record",
      null, { timeout: 30000 });

    // The take: listed and selected, compacting at first, then with its size; the editor shows it.
    const item = page.locator(".takes li.on");
    await item.waitFor();
    await page.waitForFunction(() => document.querySelector(".takes li.on .meta")?.textContent.includes(" MB"),
      null, { timeout: 60000 });
    assert.equal(await page.locator(".takes li.on .item-trash").count(), 1);
    await page.waitForFunction(() => document.getElementById("tw-video")?.readyState >= 2, null, { timeout: 30000 });
    assert.equal(await page.locator(".sidebar .error").count(), 0);
    const takes = fs.readdirSync(library);
    assert.equal(takes.length, 1);
    assert.ok(fs.existsSync(path.join(library, takes[0], "project.json")));

    // Ctrl-C in the terminal during a recording saves the take before the program ends.
    await page.locator(".sidebar button.record").click();
    await page.waitForFunction(() => document.querySelector(".sidebar button.record")?.className === "record on");
    await page.waitForTimeout(1500);
    await tarnwick.stop();
    const second = fs.readdirSync(library).filter((name) => !takes.includes(name));
    assert.equal(second.length, 1);
    for (const file of ["screen.mov", "events.json", "project.json"])
      assert.ok(fs.existsSync(path.join(library, second[0], file)), `no ${file} after Ctrl-C`);
  } finally {
    await browser.close();
    await tarnwick.stop();
    pulse.stop();
    xvfb.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});

// Puts the environment back as `saved` holds it, without the names added since.
function restoreEnvironment(saved) {
  for (const name of Object.keys(process.env)) if (!(name in saved)) delete process.env[name];
  Object.assign(process.env, saved);
}

test("on Wayland the page says the desktop asks for the screen, forgets it on request, and names a missing portal", async () => {
  const root = temporaryFolder();
  // A session bus of its own with no services on it: no portal to share a screen.
  const config = path.join(root, "bus.conf");
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${root}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const bus = await startServer("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"],
    (out) => out.includes("\n"));
  const saved = { ...process.env };
  Object.assign(process.env, {
    DBUS_SESSION_BUS_ADDRESS: bus.output.trim(), WAYLAND_DISPLAY: "wayland-77", XDG_SESSION_TYPE: "wayland",
    XDG_CONFIG_HOME: path.join(root, "config"),
  });
  delete process.env.DISPLAY;
  const token = path.join(root, "config", "tarnwick", "screen-share-token");
  fs.mkdirSync(path.dirname(token), { recursive: true });
  fs.writeFileSync(token, "a-token-from-before\n");

  const library = makeLibrary(root, []);
  const tarnwick = await startTarnwick(root, library);
  const browser = await launchBrowser(root);
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    await page.goto(tarnwick.address);
    await page.getByRole("button", { name: "Record" }).waitFor();
    assert.equal(await page.locator(".sidebar > p.hint").first().innerText(),
      "Records the screen that the desktop shares. The desktop asks which screen to share the first time.");

    await page.getByRole("button", { name: "Choose another screen" }).click();
    await page.getByText("The desktop will ask which screen to share at the next recording.").waitFor();
    assert.ok(!fs.existsSync(token), "the shared screen was not forgotten");

    await page.getByRole("button", { name: "Record" }).click();
    const error = page.locator(".sidebar .error");
    await error.waitFor({ timeout: 30000 });
    assert.equal(await error.innerText(),
      "Can't record the screen: Recording on Wayland needs xdg-desktop-portal and a screen-sharing back-end for this " +
      "desktop (xdg-desktop-portal-gnome, -kde or -wlr); install the one for your desktop and log in again");
    assert.equal(await page.locator(".sidebar button.record").innerText(), "Record");
    assert.deepEqual(fs.readdirSync(library), [], "a take folder was left");
    // It is not the sound that failed: recording without sound would not help.
    assert.equal(await page.getByRole("button", { name: "Record without sound" }).count(), 0);
  } finally {
    await browser.close();
    await tarnwick.stop();
    bus.stop();
    restoreEnvironment(saved);
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test("a microphone that can't be opened offers to record without sound, which records", async () => {
  const root = temporaryFolder();
  const xvfb = await startServer("Xvfb", ["-displayfd", "1", "-screen", "0", "640x360x24", "-nolisten", "tcp"],
    (out) => out.includes("\n"));
  const saved = { ...process.env };
  process.env.DISPLAY = `:${xvfb.output.trim()}`;
  process.env.PULSE_SERVER = `unix:${path.join(root, "no-sound-server")}`;
  delete process.env.WAYLAND_DISPLAY;
  delete process.env.XDG_SESSION_TYPE;

  const library = makeLibrary(root, []);
  const tarnwick = await startTarnwick(root, library);
  const browser = await launchBrowser(root);
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    await page.goto(tarnwick.address);
    await page.getByRole("button", { name: "Record" }).click();
    const offer = page.getByRole("button", { name: "Record without sound" });
    await offer.waitFor({ timeout: 30000 });
    assert.match(await page.locator(".sidebar .error").innerText(), /^Microphone: can't open the sound server's default input/);
    assert.deepEqual(fs.readdirSync(library), []);

    await offer.click();
    await page.waitForFunction(() => document.querySelector(".sidebar button.record")?.textContent === "Stop");
    assert.equal(await page.locator(".sidebar .error").count(), 0);
    await page.waitForTimeout(1000);
    await page.locator(".sidebar button.record").click();
    await page.locator(".takes li.on").waitFor({ timeout: 30000 });
    assert.equal(fs.readdirSync(library).length, 1);

    // Or the microphone is switched off beside Record, which is kept for the next time.
    const microphone = page.getByRole("checkbox", { name: "Microphone" });
    assert.equal(await microphone.isChecked(), true);
    assert.equal(await page.getByRole("checkbox", { name: "System sound" }).isChecked(), false);
    await microphone.uncheck();
    const kept = path.join(root, "config", "tarnwick", "recording.json");
    for (let tries = 0; tries < 50 && !fs.existsSync(kept); tries++) await page.waitForTimeout(100);
    assert.deepEqual(JSON.parse(fs.readFileSync(kept, "utf8")), { microphone: false, system_sound: false });
    await page.reload();
    await page.getByRole("checkbox", { name: "Microphone" }).waitFor();
    assert.equal(await page.getByRole("checkbox", { name: "Microphone" }).isChecked(), false);
  } finally {
    await browser.close();
    await tarnwick.stop();
    xvfb.stop();
    restoreEnvironment(saved);
    fs.rmSync(root, { recursive: true, force: true });
  }
});
