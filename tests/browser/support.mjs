// Helpers of the Node tests of the readable results: running velmora as a
// user would, reading the results document back, the npm packages that
// scripts/install-deps.sh installs into web/node_modules, and pages opened in
// headless Chromium.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { pathToFileURL } from "node:url";
import zlib from "node:zlib";
import { nodeTooOld } from "./nodeversion.mjs";

export const SOURCE_DIR = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
export const VELMORA = process.env.VELMORA_BINARY;
export const VELMORA_SYNTH = process.env.VELMORA_SYNTH_BINARY;

// The project's npm packages; a clear message when install-deps.sh has not
// installed them, and a failure of its own, naming what to do, when this
// Node.js is older than the package supports.
export function requirePackage(name) {
  const require = createRequire(path.join(SOURCE_DIR, "web/package.json"));
  const packageName = name.split("/").slice(0, name.startsWith("@") ? 2 : 1).join("/");
  let manifest;
  try {
    manifest = require(`${packageName}/package.json`);
  } catch (error) {
    throw new Error(`npm package ${name} is missing: run scripts/install-deps.sh (${error.message})`);
  }
  const tooOld = nodeTooOld(packageName, manifest.version, manifest.engines?.node);
  if (tooOld) {
    console.error(`FAILED: ${tooOld}`);
    process.exit(1);
  }
  return require(name);
}

// Temporary folders, removed when the process ends (VELMORA_KEEP_TEMP=1
// keeps them to look at).
const temporaryDirectories = [];
process.on("exit", () => {
  if (process.env.VELMORA_KEEP_TEMP === "1") return;
  for (const directory of temporaryDirectories) fs.rmSync(directory, { recursive: true, force: true });
});

export function temporaryDirectory() {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-web-"));
  temporaryDirectories.push(directory);
  return directory;
}

// Copies the real exported zlib pair of the golden tests into `directory`;
// returns the two base names.
export function copyExportedPair(directory) {
  const names = ["libz-1.2.13.so", "libz-1.2.13-deb12u1.so"];
  for (const name of names) {
    for (const extension of [".callGraph", ".flowGraphs"]) {
      fs.copyFileSync(path.join(SOURCE_DIR, "tests/golden/zlib", name + extension),
        path.join(directory, name + extension));
    }
  }
  return names;
}

// Runs velmora on the pair in `directory` with the golden configuration (a
// copy: the program writes its configuration back) and `switches`; results
// go to directory/out. Returns the path of the results files without
// extension.
export function diff(directory, primary, secondary, switches) {
  if (!VELMORA) throw new Error("VELMORA_BINARY is not set");
  const config = path.join(directory, "Corvane.xml");
  fs.copyFileSync(path.join(SOURCE_DIR, "tests/golden/Corvane.xml"), config);
  const out = path.join(directory, "out");
  fs.mkdirSync(out, { recursive: true });
  execFileSync(VELMORA, ["-c", config, "-i", path.join(directory, primary), "-j",
    path.join(directory, secondary), "-o", out, "-v", ...switches], {
    env: { ...process.env, HOME: directory, XDG_CONFIG_HOME: path.join(directory, "user"),
      XDG_CONFIG_DIRS: path.join(directory, "common") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  return path.join(out, `${primary} vs ${secondary}`);
}

function unescapeXml(text) {
  return text.replace(/&(amp|quot|apos|lt|gt);/g, (_, name) =>
    ({ amp: "&", quot: '"', apos: "'", lt: "<", gt: ">" })[name]);
}

function attributes(text) {
  const result = {};
  for (const [, name, value] of text.matchAll(/(\w+)="([^"]*)"/g)) result[name] = unescapeXml(value);
  return result;
}

// The function matches of the compressed results document, in its order.
export function readResultsDocument(file) {
  const xml = zlib.gunzipSync(fs.readFileSync(file)).toString("utf8");
  const matches = [];
  for (const [, head, body] of xml.matchAll(/<Function ([^>]*)>([\s\S]*?)<\/Function>/g)) {
    const element = (name) => attributes(new RegExp(`<${name} ([^>]*)/>`).exec(body)[1]);
    const blocks = [];
    for (const [, blockHead, blockBody] of body.matchAll(/<BasicBlock ([^>]*)>([\s\S]*?)<\/BasicBlock>/g)) {
      blocks.push({
        ...attributes(blockHead),
        algorithm: attributes(/<Match ([^>]*)\/>/.exec(blockBody)[1]).algorithm,
        instructions: attributes(/<Instructions ([^>]*)>/.exec(blockBody)[1]),
        pairs: [...blockBody.matchAll(/<Instruction ([^>]*)\/>/g)].map(([, text]) => attributes(text)),
      });
    }
    matches.push({ ...attributes(head), match: element("Match"), name: element("Name"),
      basicBlocks: element("BasicBlocks"), edges: element("Edges"),
      instructions: element("Instructions"), blocks });
  }
  const totals = attributes(/<Functions ([^>]*)\/>/.exec(xml)[1]);
  return { matches, totals };
}

// Headless Chromium (Debian's chromium package, or VELMORA_CHROMIUM) for the
// tests of the calling file: started before them with a `viewport` of
// {width, height}, closed after them. When Chromium cannot start at all, it
// says so and exits with 77, which CTest counts as skipped. Returns
// openPage(file), which opens the file and watches the page: every request,
// console errors, uncaught errors and dialogs (an alert() would mean
// injected script ran), into the `seen` it returns beside the page.
export function useChromium(viewport) {
  const executablePath = process.env.VELMORA_CHROMIUM || "/usr/bin/chromium";
  const { chromium } = requirePackage("playwright-core");
  let context;
  before(async () => {
    try {
      context = await chromium.launchPersistentContext(temporaryDirectory(), {
        executablePath,
        headless: true,
        offline: true,
        viewport,
        args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync"],
      });
    } catch (error) {
      console.log(`SKIPPED: Chromium (${executablePath}) cannot start: ${error.message.split("\n")[0]}`);
      process.exit(77);
    }
  });
  after(async () => context?.close());
  return async function openPage(file) {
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
    await waitUntilReady(page);
    return { page, seen };
  };
}

// Waits until the page's script has drawn it.
export async function waitUntilReady(page) {
  await page.waitForSelector("html[data-ready=true]", { timeout: 20000 });
}

// Fails unless the watched page stayed within file:// and logged no error
// and opened no dialog.
export function assertQuiet(seen) {
  assert.deepEqual(seen.requests.filter((url) => !url.startsWith("file:")), [], "requests outside file://");
  assert.deepEqual(seen.errors, [], "console errors");
  assert.deepEqual(seen.dialogs, [], "dialogs");
}
