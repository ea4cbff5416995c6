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
import { test } from "node:test";
import { HOSTILE, HOSTILE_TEXT, WIDE_BLOCKS, WIDE_CHANGED_BLOCKS, writeHostilePair, writeWidePair } from "./inputfiles.mjs";
import { assertQuiet, copyExportedPair, diff, readResultsDocument, SOURCE_DIR, temporaryDirectory, useChromium, VELMORA_SYNTH } from "./support.mjs";

const openPage = useChromium({ width: 1400, height: 1000 });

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

  // By default the table shows what the patch changed, most changed first.
  const changedRows = await page.$$eval("#matches .grid-row", (rows) =>
    rows.map((row) => [row.children[9].textContent, Number(row.children[10].textContent)]));
  assert.ok(changedRows.length > 0);
  assert.ok(changedRows.every(([change]) => change === "structure" || change === "operands"), JSON.stringify(changedRows));
  assert.deepEqual(changedRows.map(([, count]) => count), changedRows.map(([, count]) => count).sort((a, b) => b - a));
  assert.match(await page.textContent("#change-summary"),
    /^\d+ functions changed \(\d+ structure, \d+ operands only\), \d+ added, \d+ removed, \d+ identical or moved$/);
  await page.selectOption("#change-filter", "all");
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
  await page.selectOption("#change-filter", "all");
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

// Opens the matched function `name` of the table.
async function openMatch(page, name) {
  await page.selectOption("#change-filter", "all");
  await page.click(`#matches .grid-row.openable >> text=${name}`);
  await page.waitForSelector("#graph-primary svg", { timeout: 20000 });
  await page.waitForSelector("#graph-secondary svg", { timeout: 20000 });
}

test("a 150-block function fits the page width and its graphs zoom", async () => {
  const directory = temporaryDirectory();
  const [primary, secondary] = writeWidePair(directory);
  const base = diff(directory, primary, secondary, ["-r"]);
  const { page, seen } = await openPage(base + ".html");
  await openMatch(page, "wide");
  const layout = () => page.evaluate(() => ({
    page: document.documentElement.scrollWidth, viewport: window.innerWidth,
    blocks: document.querySelectorAll("#graph-primary g.block").length,
    graph: document.querySelector("#graph-primary svg").getBoundingClientRect().width,
    panel: document.querySelector("#graph-primary").getBoundingClientRect().width,
    changed: document.querySelectorAll("#graph-secondary g.block.state-changed").length,
    unchanged: document.querySelectorAll("#graph-secondary g.block.state-same").length,
  }));
  const start = await layout();
  assert.equal(start.blocks, WIDE_BLOCKS);
  assert.ok(start.page <= start.viewport, `the page is ${start.page} px wide in a ${start.viewport} px viewport`);
  // Only the blocks whose constants differ are coloured as changed.
  assert.equal(start.changed, WIDE_CHANGED_BLOCKS.length);
  assert.equal(start.unchanged, WIDE_BLOCKS - WIDE_CHANGED_BLOCKS.length);
  await page.click("#graph-primary .zoom-fit");
  const fitted = await layout();
  assert.ok(fitted.graph <= fitted.panel, `the fitted graph is ${fitted.graph} px in a ${fitted.panel} px panel`);
  await page.click("#graph-primary .zoom-in");
  const zoomed = await layout();
  assert.ok(zoomed.graph > fitted.graph * 1.2, `zooming in grows the graph (${fitted.graph} -> ${zoomed.graph} px)`);
  assert.ok(zoomed.page <= zoomed.viewport, "a zoomed graph scrolls inside its panel");
  // Operand differences are marked, the addresses of the moved code are not.
  const marks = await page.$$eval("#listing td.mark.changed", (cells) => cells.length);
  assert.equal(marks, 2 * WIDE_CHANGED_BLOCKS.length);
  assertQuiet(seen);
});

test("next and previous change walk the changed blocks in order", async () => {
  const directory = temporaryDirectory();
  const [primary, secondary] = writeWidePair(directory);
  const base = diff(directory, primary, secondary, ["-r"]);
  const { page, seen } = await openPage(base + ".html");
  await openMatch(page, "wide");
  const current = () => page.evaluate(() => ({
    listing: document.querySelector("#listing tr.block.current")?.dataset.p,
    graph: [...document.querySelectorAll("#graph-primary g.block.current")].map((node) => node.dataset.block),
  }));
  const visited = [];
  for (let i = 0; i < WIDE_CHANGED_BLOCKS.length; ++i) {
    await page.click("#next-change");
    const now = await current();
    assert.deepEqual(now.graph, [now.listing], "the graph marks the block the listing shows");
    visited.push(Number(now.listing));
  }
  assert.deepEqual(visited, WIDE_CHANGED_BLOCKS);
  await page.click("#previous-change");
  assert.equal(Number((await current()).listing), WIDE_CHANGED_BLOCKS[WIDE_CHANGED_BLOCKS.length - 2]);
  await page.keyboard.press("n");
  assert.equal(Number((await current()).listing), WIDE_CHANGED_BLOCKS[WIDE_CHANGED_BLOCKS.length - 1]);
  assertQuiet(seen);
});

test("an added function opens with its graph, listing and callers", async () => {
  const directory = temporaryDirectory();
  const [primary, secondary] = writeWidePair(directory);
  const base = diff(directory, primary, secondary, ["-r"]);
  const { page, seen } = await openPage(base + ".html");
  await page.click("#unmatched-secondary .grid-row.openable >> text=fresh");
  await page.waitForSelector("#graph-secondary svg", { timeout: 20000 });
  const view = await page.evaluate(() => ({
    heading: document.querySelector("#detail h2").textContent,
    primaryGraph: document.querySelector("#graph-primary") !== null,
    blocks: [...document.querySelectorAll("#graph-secondary g.block")].map((node) => node.getAttribute("class")),
    texts: [...document.querySelectorAll("#listing tr:not(.block) td:nth-child(3)")].map((cell) => cell.textContent),
    callers: [...document.querySelectorAll("#calls li")].map((item) => item.textContent),
  }));
  assert.equal(view.heading, "Added: fresh");
  assert.equal(view.primaryGraph, false);
  assert.deepEqual(view.blocks, ["block state-added", "block state-added"]);
  assert.deepEqual(view.texts, ["test edi, edi", "je 0x20040", "xor eax, eax", "ret"]);
  assert.equal(view.callers.length, 1);
  assert.match(view.callers[0], /^main structure 0x1000$/);
  // The caller's link opens it.
  await page.click("#calls a");
  await page.waitForSelector("#graph-primary svg", { timeout: 20000 });
  assert.match(await page.textContent("#detail h2"), /^main ↔ main$/);
  assertQuiet(seen);
});
