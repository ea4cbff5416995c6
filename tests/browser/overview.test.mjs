// The batch overview page (batch.html) in headless Chromium (Debian's
// chromium package): a batch run over three families of generated programs
// with -r; batch.json is valid against docs/batch.schema.json, the matrix's
// cells are drawn in the colours of the pairs' similarities, a click on a
// cell opens that pair's report, and neither page sends a request outside
// file:// or logs an error. When Chromium cannot start at all, the test says
// so and exits with 77, which CTest counts as skipped; every other problem
// fails.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { assertQuiet, requirePackage, SOURCE_DIR, temporaryDirectory, useChromium, VELMORA, VELMORA_SYNTH, waitUntilReady } from "./support.mjs";

const Ajv2020 = requirePackage("ajv/dist/2020").default;
const validate = new Ajv2020({ allErrors: true, strict: true }).compile(
  JSON.parse(fs.readFileSync(path.join(SOURCE_DIR, "docs/batch.schema.json"), "utf8")));

const openPage = useChromium({ width: 1280, height: 1000 });

// Three families of four programs: a seed's program and three mutations.
// Returns the family of every program.
function writeFamilies(directory) {
  if (!VELMORA_SYNTH) throw new Error("VELMORA_SYNTH_BINARY is not set");
  const families = {};
  for (const seed of [7, 14, 21]) {
    for (let mutation = 0; mutation < 4; ++mutation) {
      const name = `f${seed}-${mutation}`;
      const mutate = mutation === 0 ? [] : ["-m", String(seed * 10 + mutation), "-c", "20"];
      execFileSync(VELMORA_SYNTH, ["-n", "40", "-s", String(seed), ...mutate, "--name", `f${seed}`,
        "-o", path.join(directory, name)]);
      families[name] = `f${seed}`;
    }
  }
  return families;
}

// Batch mode over `directory` with the golden configuration (a copy: the
// program writes its configuration back).
function batch(directory, switches) {
  if (!VELMORA) throw new Error("VELMORA_BINARY is not set");
  const config = path.join(directory, "..", "Corvane.xml");
  fs.copyFileSync(path.join(SOURCE_DIR, "tests/golden/Corvane.xml"), config);
  execFileSync(VELMORA, ["-c", config, "-i", directory, "-v", ...switches], {
    env: { ...process.env, HOME: path.dirname(directory) },
    stdio: ["ignore", "pipe", "pipe"],
  });
}

test("the overview draws every cell, shows the families and opens a pair's report", async () => {
  const directory = path.join(temporaryDirectory(), "run");
  fs.mkdirSync(directory);
  const families = writeFamilies(directory);
  batch(directory, ["-r"]);
  const overview = JSON.parse(fs.readFileSync(path.join(directory, "batch.json"), "utf8"));
  assert.ok(validate(overview), JSON.stringify(validate.errors?.slice(0, 5), null, 1));
  const n = overview.programs.length;
  assert.equal(n, 12);

  const { page, seen } = await openPage(path.join(directory, "batch.html"));

  // Every cell, read back from the canvas at its centre.
  const drawn = await page.evaluate(() => {
    const data = JSON.parse(document.getElementById("velmora-overview").textContent);
    const canvas = document.getElementById("matrix");
    const context = canvas.getContext("2d");
    const ratio = canvas.width / parseFloat(canvas.style.width);
    const size = window.velmoraOverview.cellSize();
    const wrong = [];
    for (let row = 0; row < data.order.length; ++row) {
      for (let column = 0; column < data.order.length; ++column) {
        if (row === column) continue;
        const value = data.similarity[data.order[row]][data.order[column]];
        // Away from the cluster boxes drawn along the diagonal blocks' edges.
        const pixel = context.getImageData(Math.floor((column + 0.5) * size * ratio),
          Math.floor((row + 0.5) * size * ratio), 1, 1).data;
        const expected = window.velmoraOverview.colourOf(value);
        if ([0, 1, 2].some((k) => Math.abs(pixel[k] - expected[k]) > 2)) wrong.push([row, column, [...pixel], expected]);
      }
    }
    return { cells: Number(canvas.dataset.cells), size, wrong };
  });
  assert.equal(drawn.cells, n * n);
  assert.ok(drawn.size >= 8, `cells of ${drawn.size} px`);
  assert.deepEqual(drawn.wrong, [], "cells in the colour of their similarity");

  // The clusters are the families.
  const clusters = await page.$$eval("#clusters li", (items) => items.map((item) => item.textContent.split(", ")));
  assert.deepEqual(clusters.map((names) => new Set(names.map((name) => families[name])).size), [1, 1, 1]);
  assert.equal(clusters.flat().length, n);

  // Pointing at the cell of row 0, column 5 names the pair; a click opens
  // its report.
  const primary = overview.programs[overview.order[0]].name;
  const secondary = overview.programs[overview.order[5]].name;
  const box = await page.locator("#matrix").boundingBox();
  await page.mouse.move(box.x + 5.5 * drawn.size, box.y + 0.5 * drawn.size);
  assert.equal(await page.textContent("#cell-info a"), `${primary} vs ${secondary}`);
  if (process.env.VELMORA_UPDATE_SCREENSHOT) {
    await page.screenshot({ path: path.join(SOURCE_DIR, "docs/batch-overview.png"), fullPage: true });
  }
  await Promise.all([
    page.waitForURL((url) => url.href.endsWith(".html") && !url.href.endsWith("batch.html")),
    page.mouse.click(box.x + 5.5 * drawn.size, box.y + 0.5 * drawn.size),
  ]);
  assert.equal(decodeURIComponent(path.basename(new URL(page.url()).pathname)), `${primary} vs ${secondary}.html`);
  await waitUntilReady(page);
  assert.equal(await page.textContent("h1"), `${primary} vs ${secondary}`);
  assertQuiet(seen);
});

test("names that look like markup or URL syntax are text and still link to their reports", async () => {
  if (!VELMORA_SYNTH) throw new Error("VELMORA_SYNTH_BINARY is not set");
  const directory = path.join(temporaryDirectory(), "run");
  fs.mkdirSync(directory);
  const names = ["a <img src=x onerror=alert(1)> #1%", "b&c?d=e"];
  names.forEach((name, index) => execFileSync(VELMORA_SYNTH, ["-n", "20", "-s", String(index + 3),
    "-o", path.join(directory, name)]));
  batch(directory, ["-r"]);
  const { page, seen } = await openPage(path.join(directory, "batch.html"));
  const listed = await page.$$eval("#programs tbody td:first-child", (cells) => cells.map((cell) => cell.textContent));
  assert.deepEqual(listed.sort(), [...names].sort());
  assert.equal(await page.$$eval("main img", (nodes) => nodes.length), 0);

  const order = await page.evaluate(() => JSON.parse(document.getElementById("velmora-overview").textContent).order);
  const size = await page.evaluate(() => window.velmoraOverview.cellSize());
  const box = await page.locator("#matrix").boundingBox();
  await Promise.all([
    page.waitForURL((url) => !url.href.endsWith("batch.html")),
    page.mouse.click(box.x + 1.5 * size, box.y + 0.5 * size),
  ]);
  await waitUntilReady(page);
  assert.equal(await page.textContent("h1"), `${names[order[0]]} vs ${names[order[1]]}`);
  assertQuiet(seen); // no dialog: no script from a name ran
});
