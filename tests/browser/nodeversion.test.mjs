// The check that names a too-old Node.js before an npm package fails in it.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";
import { nodeTooOld, tooOldForLock } from "./nodeversion.mjs";
import { SOURCE_DIR, temporaryDirectory } from "./support.mjs";

test("a Node.js below a package's engines range is named with the fix", () => {
  const cases = [
    // [range, current, too old]
    [">=20", "18.20.4", true],
    [">=20", "20.0.0", false],
    [">=18", "18.19.0", false],
    [">= 20.1", "20.0.9", true],
    [">=20.1.2", "20.1.10", false],
    [">=10", "9.11.2", true],
    ["^18 || >=20", "16.0.0", false], // other forms are not checked
    [undefined, "1.0.0", false],
  ];
  for (const [range, current, tooOld] of cases) {
    const message = nodeTooOld("playwright-core", "1.66.0", range, current);
    assert.equal(message !== null, tooOld, `${range} on ${current}`);
    if (tooOld) {
      assert.match(message, new RegExp(`^Node\\.js ${current.replaceAll(".", "\\.")} is too old for the npm package playwright-core 1\\.66\\.0`));
      assert.match(message, /install Node\.js [\d.]+ or newer/);
      assert.match(message, /web\/package\.json/);
    }
  }
});

test("the lock names every package this Node.js is too old for", () => {
  const directory = temporaryDirectory();
  const lock = path.join(directory, "package-lock.json");
  fs.writeFileSync(lock, JSON.stringify({
    lockfileVersion: 3,
    packages: {
      "": { engines: { node: ">=99" } },
      "node_modules/playwright-core": { version: "1.66.0", engines: { node: ">=20" } },
      "node_modules/@scope/a/node_modules/b": { version: "2.0.0", engines: { node: ">=19" } },
      "node_modules/ajv": { version: "8.20.0" },
    },
  }));
  const problems = tooOldForLock(lock, "18.20.4");
  assert.equal(problems.length, 2);
  assert.match(problems[0], /playwright-core 1\.66\.0, which needs Node\.js >=20/);
  assert.match(problems[1], /package b 2\.0\.0/);
  assert.deepEqual(tooOldForLock(lock, "20.0.0"), []);
});

test("the project's lock runs on Debian bookworm's Node.js 18", () => {
  assert.deepEqual(tooOldForLock(path.join(SOURCE_DIR, "web/package-lock.json"), "18.19.0"), []);
});

test("run on a lock, it names the package and exits with 1, as install-deps.sh runs it", () => {
  const directory = temporaryDirectory();
  const lock = path.join(directory, "package-lock.json");
  const run = (engines) => {
    fs.writeFileSync(lock, JSON.stringify({
      lockfileVersion: 3,
      packages: { "": {}, "node_modules/future-package": { version: "9.0.0", engines } },
    }));
    return spawnSync(process.execPath, [path.join(SOURCE_DIR, "tests/browser/nodeversion.mjs"), lock],
      { encoding: "utf8" });
  };
  const tooOld = run({ node: ">=999" });
  assert.equal(tooOld.status, 1);
  assert.match(tooOld.stderr, new RegExp(`^error: Node\\.js ${process.versions.node.replaceAll(".", "\\.")} is too old ` +
    "for the npm package future-package 9\\.0\\.0, which needs Node\\.js >=999: install Node\\.js 999 or newer"));
  const fine = run({ node: ">=1" });
  assert.equal(fine.status, 0);
  assert.equal(fine.stderr, "");
});
