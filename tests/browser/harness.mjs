// Runs `tarnwick --browser` on a temporary library and drives it in headless Chromium.

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const binary = process.env.TARNWICK_BINARY;
if (!binary) throw new Error("TARNWICK_BINARY names the program under test");

export function temporaryFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-browser-"));
}

// Takes: [{ name, movieBytes, project: { duration, width, height } | undefined, exported: bool }]
export function makeLibrary(root, takes) {
  const library = path.join(root, "library");
  fs.mkdirSync(library, { recursive: true });
  for (const take of takes) {
    const dir = path.join(library, take.name);
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, "screen.mov"), Buffer.alloc(take.movieBytes ?? 10));
    if (take.project) {
      const { duration, width, height } = take.project;
      fs.writeFileSync(path.join(dir, "project.json"), JSON.stringify({ duration, width, height, zooms: [] }));
    }
    if (take.exported) fs.writeFileSync(path.join(library, `${take.name}.mp4`), "video");
  }
  return library;
}

// Starts the program and waits for the address it prints.
export async function startTarnwick(root, library) {
  const child = spawn(binary, ["--browser", "--port", "0"], {
    env: { ...process.env, TARNWICK_LIBRARY: library, XDG_DATA_HOME: path.join(root, "data"),
      XDG_CONFIG_HOME: path.join(root, "config") },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]+/);
      if (found) resolve(found[0]);
    });
    child.on("exit", (code) => reject(new Error(`tarnwick ended early with ${code}`)));
    setTimeout(() => reject(new Error("no address printed")), 15000);
  });
  return {
    address,
    pid: child.pid,
    async stop() {
      child.kill("SIGINT");
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on("exit", resolve)));
    },
  };
}

export async function launchBrowser(root, extraArgs = []) {
  return chromium.launchPersistentContext(path.join(root, "chromium"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync", ...extraArgs],
  });
}

// Runs one of the program's commands on `library`; its standard output.
export function tarnwickCommand(library, args) {
  return execFileSync(binary, args, { env: { ...process.env, TARNWICK_LIBRARY: library }, encoding: "utf8" });
}

// Makes a demo take of `seconds` in the library; its folder.
export function demoTake(library, seconds) {
  const made = tarnwickCommand(library, ["demo", "--seconds", String(seconds)]);
  const take = made.trim().split("\n").at(-1);
  if (!fs.existsSync(path.join(take, "screen.mov"))) throw new Error(`no take in: ${made}`);
  return take;
}

// A demo take kept in `library` from an earlier run, or made there now; its folder. For benchmarks,
// whose long takes take minutes to make.
export function cachedDemoTake(library, seconds) {
  if (fs.existsSync(library)) {
    const found = fs.readdirSync(library).find((name) => fs.existsSync(path.join(library, name, "project.json")));
    if (found) return path.join(library, found);
  }
  fs.mkdirSync(library, { recursive: true });
  return demoTake(library, seconds);
}

// Drags a range input's thumb from its current value to `to` with the mouse, as a user would;
// `release` lets go.
export async function dragSlider(page, input, to) {
  const box = await input.boundingBox();
  const [min, max, value] = await input.evaluate((el) => [Number(el.min), Number(el.max), Number(el.value)]);
  // The thumb travels the track less its own width (16 pixels in Chromium's default style).
  const x = (v) => box.x + 8 + ((v - min) / (max - min)) * (box.width - 16);
  const y = box.y + box.height / 2;
  await page.mouse.move(x(value), y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(x(value + ((to - value) * i) / 5), y);
  return { release: () => page.mouse.up() };
}

// The processes whose parent is `pid`, by their command names.
export function childrenOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) found.push(stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// A library, the program and a browser tab on it; `close` ends all three. `prepare(library)` may
// add takes of its own before the program starts.
export async function session(takes, prepare = () => {}) {
  const root = temporaryFolder();
  const library = makeLibrary(root, takes);
  prepare(library);
  const tarnwick = await startTarnwick(root, library);
  const browser = await launchBrowser(root);
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.goto(tarnwick.address);
  await page.waitForSelector(".sidebar");
  return {
    root, library, tarnwick, browser, page,
    async close() {
      await browser.close();
      await tarnwick.stop();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
