// The application shell in a real browser: the take list, selection and the Trash dialog.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { test } from "node:test";
import { session } from "./harness.mjs";

const THREE_TAKES = [
  { name: "2025-03-07 09.00.00", movieBytes: 4_100_000 },
  { name: "2025-03-07 14.05.09", movieBytes: 12_345_678, project: { duration: 65.9, width: 1920, height: 1080 }, exported: true },
  { name: "2025-03-08 10.30.00", movieBytes: 999_999, project: { duration: 5, width: 3024, height: 1964 } },
];

const names = (page) => page.locator(".takes li .name").allInnerTexts();

test("an empty library shows both empty states", async () => {
  const s = await session([]);
  try {
    assert.equal(await s.page.locator(".sidebar .empty").innerText(), "No recordings yet.");
    assert.equal(await s.page.locator(".main p.empty").innerText(), "Record something to start editing.");
    assert.equal(await s.page.locator(".takes li").count(), 0);
    assert.equal(await s.page.locator("h1").innerText(), "Tarnwick");
    assert.equal(await s.page.locator(".main .hint").innerText(), `Your takes are kept in ${s.library}.`);

    // The demo offered there is made, listed and opened; meanwhile it says how far it is.
    await s.page.getByRole("button", { name: "Try it with a demo" }).click();
    await s.page.getByRole("status").filter({ hasText: /^Making a demo take… \d+%$/ }).waitFor();
    await s.page.waitForSelector(".takes li.on", { timeout: 120000 });
    await s.page.waitForSelector("#tw-video");
    assert.equal(await s.page.locator(".sidebar .empty").count(), 0);
    assert.equal(fs.readdirSync(s.library).filter((name) => !name.startsWith(".")).length, 1);
  } finally {
    await s.close();
  }
});

test("takes are listed newest first with their meta lines, the newest selected", async () => {
  const s = await session(THREE_TAKES);
  try {
    assert.deepEqual(await names(s.page), ["2025-03-08 10.30.00", "2025-03-07 14.05.09", "2025-03-07 09.00.00"]);
    const metas = await s.page.locator(".takes .meta").allInnerTexts();
    // Each meta line ends in its reveal button, "Files".
    assert.deepEqual(metas.map((m) => m.trim()), [
      "0:05 · 3024×1964 · 1.0 MBFiles",
      "1:05 · 1920×1080 · 12 MBFiles",
      "4.1 MBFiles",
    ]);
    assert.equal(await s.page.locator(".takes li.on .name").innerText(), "2025-03-08 10.30.00");
    assert.equal(await s.page.locator(".takes .link").first().getAttribute("title"), "Show in Files");
    // The main area holds the editor of the selected take: its length, or why it can't open.
    assert.equal(await s.page.locator(".main .transport .time").innerText(), "0:00.0 / 0:05");

    await s.page.locator(".takes li", { hasText: "09.00.00" }).click();
    await s.page.waitForSelector(".takes li.on >> text=2025-03-07 09.00.00");
    assert.match(await s.page.locator(".main p.error").innerText(), /^Can't open this take's project: /);
  } finally {
    await s.close();
  }
});

async function openDialog(page, name) {
  const item = page.locator(".takes li", { hasText: name });
  await item.hover();
  // Named for what it does, not by the picture on it.
  await item.getByRole("button", { name: "Move to the Trash…" }).click();
  await page.waitForSelector(".modal");
}

test("the Trash dialog: keys, backdrop, buttons, and what it says", async () => {
  const s = await session(THREE_TAKES);
  const { page } = s;
  try {
    await openDialog(page, "14.05.09");
    assert.equal(await page.locator(".modal h2").innerText(), "Move to the Trash?");
    assert.equal(await page.locator(".delete-name").innerText(), "2025-03-07 14.05.09");
    assert.match(await page.locator(".modal .hint").innerText(), /restore them from there\. The video you exported is not touched\.$/);
    assert.equal(await page.evaluate(() => document.activeElement.className), "modal");  // focused when shown
    await page.keyboard.press("Escape");
    await page.waitForSelector(".modal", { state: "detached" });

    await openDialog(page, "14.05.09");
    await page.locator(".modal h2").click();  // inside: nothing happens
    await page.waitForTimeout(200);
    assert.equal(await page.locator(".modal").count(), 1);
    await page.mouse.click(5, 5);  // the dark backdrop
    await page.waitForSelector(".modal", { state: "detached" });

    await openDialog(page, "09.00.00");
    assert.doesNotMatch(await page.locator(".modal .hint").innerText(), /exported/);
    await page.locator(".modal-actions button", { hasText: "Cancel" }).click();
    await page.waitForSelector(".modal", { state: "detached" });
    assert.equal((await names(page)).length, 3);
  } finally {
    await s.close();
  }
});

test("confirming moves the take to the Trash and keeps or moves the selection", async () => {
  const s = await session(THREE_TAKES);
  const { page } = s;
  try {
    // Another take than the selected one: the selection stays.
    await openDialog(page, "09.00.00");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".takes li >> text=2025-03-07 09.00.00", { state: "detached" });
    assert.equal(await page.locator(".takes li.on .name").innerText(), "2025-03-08 10.30.00");
    const trash = path.join(s.root, "data", "Trash");
    assert.ok(fs.existsSync(path.join(trash, "files", "2025-03-07 09.00.00", "screen.mov")));
    assert.ok(fs.existsSync(path.join(trash, "info", "2025-03-07 09.00.00.trashinfo")));

    // The selected take: the newest remaining one is selected.
    await openDialog(page, "10.30.00");
    await page.locator(".modal-actions .danger").click();
    await page.waitForSelector(".takes li >> text=2025-03-08 10.30.00", { state: "detached" });
    assert.equal(await page.locator(".takes li.on .name").innerText(), "2025-03-07 14.05.09");
    assert.ok(fs.existsSync(path.join(s.library, "2025-03-07 14.05.09.mp4")));  // the export stays
  } finally {
    await s.close();
  }
});

test("a reload keeps working, and the tab it replaced says so", async () => {
  const s = await session(THREE_TAKES);
  try {
    await s.page.reload();
    await s.page.waitForSelector(".takes li");
    await s.page.locator(".takes li", { hasText: "14.05.09" }).click();
    await s.page.waitForSelector(".takes li.on >> text=2025-03-07 14.05.09");

    const second = await s.browser.newPage();
    await second.goto(s.tarnwick.address);
    await second.waitForSelector(".takes li.on >> text=2025-03-07 14.05.09");  // the current state
    await s.page.waitForSelector("text=Tarnwick is open in another tab now.");
    await second.locator(".takes li", { hasText: "09.00.00" }).click();
    await second.waitForSelector(".takes li.on >> text=2025-03-07 09.00.00");
  } finally {
    await s.close();
  }
});

test("when the program stops, the page says so and its controls no longer take clicks", async () => {
  const s = await session(THREE_TAKES);
  try {
    await s.page.waitForSelector(".takes li");
    assert.equal(await s.page.locator(".stopped").count(), 0);
    await s.tarnwick.stop();
    const cover = s.page.getByRole("alert");
    await cover.waitFor();
    assert.equal(await cover.innerText(), "Tarnwick has stopped. Start it again, then reload this page.");
    assert.equal(await s.page.locator("button:not([disabled])").count(), 0);
    assert.equal(await s.page.locator(".takes li").first().evaluate((item) => item.closest("[inert]") !== null), true);
  } finally {
    await s.close();
  }
});

function request(address, options) {
  const url = new URL(address);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port: url.port, path: options.path, method: "GET", headers: options.headers ?? {} },
      (res) => { res.resume(); resolve(res.statusCode); });
    req.on("error", reject);
    req.end();
  });
}

test("requests without the token, or from another site, are refused", async () => {
  const s = await session([]);
  try {
    const token = new URL(s.tarnwick.address).searchParams.get("t");
    const port = new URL(s.tarnwick.address).port;
    assert.equal(await request(s.tarnwick.address, { path: `/?t=${token}` }), 200);
    assert.equal(await request(s.tarnwick.address, { path: "/" }), 403);
    assert.equal(await request(s.tarnwick.address, { path: "/runtime.js?t=0000" }), 403);
    assert.equal(await request(s.tarnwick.address, { path: `/events?t=${token}`, headers: { Host: "evil.example:80" } }), 403);
    assert.equal(await request(s.tarnwick.address, { path: `/?t=${token}`, headers: { Origin: "http://evil.example" } }), 403);
    assert.equal(await request(s.tarnwick.address, { path: `/?t=${token}`, headers: { Origin: `http://127.0.0.1:${port}` } }), 200);
  } finally {
    await s.close();
  }
});

// Connections that other local programs or web pages can open without the token: silent ones,
// ones that trickle a header byte now and then, and one that sends header lines without end.
function hostileClients(port) {
  const sockets = [];
  const timers = [];
  for (let i = 0; i < 40; i++) sockets.push(net.connect(port, "127.0.0.1"));
  for (let i = 0; i < 30; i++) {
    const socket = net.connect(port, "127.0.0.1", () => socket.write("GET / HTTP/1.1\r\nX-Slow: "));
    timers.push(setInterval(() => socket.write("a"), 200));
    sockets.push(socket);
  }
  const endless = net.connect(port, "127.0.0.1", () => {
    endless.write("GET / HTTP/1.1\r\n");
    const pump = () => { while (endless.write("X-More: header line\r\n".repeat(1000))) {} };
    endless.on("drain", pump);
    pump();
  });
  sockets.push(endless);
  for (const socket of sockets) socket.on("error", () => {});
  return {
    endless,
    close() {
      timers.forEach(clearInterval);
      sockets.forEach((socket) => socket.destroy());
    },
  };
}

test("clients without the token can't hold up the page or keep Ctrl-C from ending the program", async () => {
  const s = await session(THREE_TAKES);
  const port = Number(new URL(s.tarnwick.address).port);
  const hostile = hostileClients(port);
  try {
    await new Promise((resolve) => setTimeout(resolve, 500));
    // The endless head was cut off long before it could fill the program's memory.
    await new Promise((resolve) => (hostile.endless.destroyed ? resolve() : hostile.endless.on("close", resolve)));
    assert.ok(hostile.endless.bytesWritten < 16_000_000, `${hostile.endless.bytesWritten} bytes taken`);

    // The page's clicks are answered while the others wait or trickle.
    for (const name of ["14.05.09", "09.00.00", "10.30.00"]) {
      await s.page.locator(".takes li", { hasText: name }).click();
      await s.page.waitForSelector(`.takes li.on >> text=${name}`, { timeout: 2000 });
    }
    await s.browser.close();

    // Ctrl-C ends it while they still trickle.
    const started = Date.now();
    await Promise.race([s.tarnwick.stop(),
      new Promise((_, reject) => setTimeout(() => reject(new Error("still running 5 s after Ctrl-C")), 5000))]);
    console.log(`ended ${Date.now() - started} ms after Ctrl-C`);
  } finally {
    hostile.close();
    fs.rmSync(s.root, { recursive: true, force: true });
  }
});
