// The HTML report in headless Chromium (Debian's chromium package): the page
// of a real exported pair, a large pair whose detail lives in the folder
// beside the page, and hostile names. Every page must open from the file
// alone (no request leaves file://) and log no error. When Chromium cannot
// start at all, the test says so and exits with 77, which CTest counts as
// skipped; every other problem fails.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { HOSTILE, HOSTILE_TEXT, writeHostilePair } from "./inputfiles.mjs";
import { copyExportedPair, diff, readResultsDocument, requirePackage, SOURCE_DIR, temporaryDirectory, VELMORA_SYNTH } from "./support.mjs";

const CHROMIUM = process.env.VELMORA_CHROMIUM || "/usr/bin/chromium";
const { chromium } = requirePackage("playwright-core");

let context;
before(async () => {
  try {
    context = await chromium.launchPersistentContext(temporaryDirectory(), {
      executablePath: CHROMIUM,
      headless: true,
      offline: true,
      viewport: { width: 1400, height: 1000 },
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
  } catch (error) {
    console.log(`SKIPPED: Chromium (${CHROMIUM}) cannot start: ${error.message.split("\n")[0]}`);
    process.exit(77);
  }
});
after(async () => context?.close());

// Opens the page and watches it: every request, console errors, uncaught
// errors and dialogs (an alert() would mean injected script ran).
async function openPage(file) {
  const page = await context.newPage();
  const seen = { requests: [], errors: [], dialogs: [] };
  page.on("request", (request) => seen.requests.push(request.url()));
  page.on("console", (message) => {
    if (message.type() === "error") seen.errors.push(message.text());
  });
  page.on("pageerror", (error) => seen.errors.push(error.message));
  page.on("dialog", async (dialog) => {
    seen.dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  await page.goto(pathToFileURL(file).href);
  await page.waitForSelector("html[data-ready=true]", { timeout: 20000 });
  return { page, seen };
}

function assertQuiet(seen) {
  assert.deepEqual(seen.requests.filter((url) => !url.startsWith("file:")), [], "requests outside file://");
  assert.deepEqual(seen.errors, [], "console errors");
  assert.deepEqual(seen.dialogs, [], "dialogs");
}

// Opens the first changed function (the table lists them first) and checks
// both listings and both graphs; returns what the view shows.
async function openFirstChanged(page) {
  await page.$eval("#matches .grid-body", (body) => { body.scrollTop = 0; });
  await page.waitForSelector('#matches .grid-row[aria-rowindex="2"]');
  await page.click("#matches .grid-row.openable");
  await page.waitForSelector("#graph-primary svg", { timeout: 20000 });
  await page.waitForSelector("#graph-secondary svg", { timeout: 20000 });
  return page.evaluate(() => {
    const listing = document.querySelector("#listing tbody");
    const column = (index) => [...listing.querySelectorAll("tr:not(.block)")]
      .map((row) => row.children[index]?.textContent ?? "").filter((text) => text !== "");
    const row = document.querySelector("#matches .grid-row.selected");
    return {
      primaryTexts: column(2), secondaryTexts: column(5),
      primaryBlocks: document.querySelectorAll("#graph-primary g.block").length,
      secondaryBlocks: document.querySelectorAll("#graph-secondary g.block").length,
      unmatchedBlocks: document.querySelectorAll("#detail g.block.unmatched").length,
      marked: listing.querySelectorAll("td.removed, td.added, td.changed").length,
      blocks: row.children[7].textContent.split(" / ").map(Number),
    };
  });
}

test("the report of an exported pair lists every match and opens a changed function", async () => {
  const directory = temporaryDirectory();
  const [primary, secondary] = copyExportedPair(directory);
  const base = diff(directory, primary, secondary, ["-b", "-r"]);
  const matched = readResultsDocument(base + ".Tavrel").matches.length;
  assert.ok(!fs.existsSync(base + ".files"), "a small pair keeps its detail in the page");
  const { page, seen } = await openPage(base + ".html");

  assert.equal(Number(await page.getAttribute("#matches", "aria-rowcount")) - 1, matched);
  // The table renders the rows in view only; the last one is there once
  // scrolled to.
  await page.$eval("#matches .grid-body", (body) => { body.scrollTop = body.scrollHeight; });
  await page.waitForFunction((count) => document.querySelector(
    `#matches .grid-row[aria-rowindex="${count + 1}"]`) !== null, matched);

  const view = await openFirstChanged(page);
  assert.ok(view.primaryTexts.length > 0 && view.secondaryTexts.length > 0, "both listings have texts");
  assert.ok(view.primaryTexts.some((text) => /^(mov|push|sub|lea|test|cmp)\b/.test(text)), view.primaryTexts.join("|"));
  assert.equal(view.primaryBlocks, view.blocks[1]);
  assert.equal(view.secondaryBlocks, view.blocks[2]);
  assert.ok(view.marked > 0, "a changed function marks what differs");
  if (process.env.VELMORA_UPDATE_SCREENSHOT) {
    await page.locator("#detail").scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(SOURCE_DIR, "docs/report.png") });
  }
  assertQuiet(seen);
});

test("a large pair's detail is loaded from the folder beside the page", async () => {
  if (!VELMORA_SYNTH) throw new Error("VELMORA_SYNTH_BINARY is not set");
  const directory = temporaryDirectory();
  execFileSync(VELMORA_SYNTH, ["-n", "4000", "-s", "3", "-o", path.join(directory, "large-1")]);
  execFileSync(VELMORA_SYNTH, ["-n", "4000", "-s", "3", "-m", "4", "-c", "100", "-o", path.join(directory, "large-2")]);
  const base = diff(directory, "large-1", "large-2", ["-r"]);
  assert.ok(fs.readdirSync(base + ".files").length >= 2, "the detail is in the folder");
  const { page, seen } = await openPage(base + ".html");
  const view = await openFirstChanged(page);
  assert.ok(view.primaryTexts.length > 0 && view.secondaryTexts.length > 0);
  assert.ok(seen.requests.some((url) => url.includes("large-1%20vs%20large-2.files/")), seen.requests.join("\n"));
  assertQuiet(seen);
});

test("hostile names and instruction texts are shown as text", async () => {
  const directory = temporaryDirectory();
  const [primary, secondary] = writeHostilePair(directory);
  const base = diff(directory, primary, secondary, ["-r"]);
  const { page, seen } = await openPage(base + ".html");
  const names = await page.$$eval("#matches .grid-row > div:nth-child(2)", (cells) =>
    cells.map((cell) => [cell.textContent, cell.title]));
  assert.ok(names.some(([text]) => text === HOSTILE), JSON.stringify(names));
  assert.ok(names.some(([text, title]) => text === "foo::bar()" && title === "_ZN3foo3barEv"), JSON.stringify(names));
  assert.equal(await page.textContent("h1"), `${primary} vs ${secondary}`);
  await openFirstChanged(page);
  const texts = await page.$$eval("#listing td", (cells) => cells.map((cell) => cell.textContent));
  assert.ok(texts.includes(HOSTILE_TEXT), texts.join("|"));
  assert.equal(await page.$$eval("img, b#injected", (nodes) => nodes.length), 0);
  assertQuiet(seen);
});
