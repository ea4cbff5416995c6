// Whether this Node.js is new enough for the npm packages: each package
// names the oldest Node.js it runs on in "engines" (">=20"). Used by the
// browser tests before loading a package, and by scripts/install-deps.sh
// on the lock file (`node nodeversion.mjs web/package-lock.json`), so that a
// too-old Node.js is reported as such, with what to do, instead of as a
// failure inside a package.
import fs from "node:fs";
import { pathToFileURL } from "node:url";

function parts(version) {
  return version.replace(/^v/, "").split(".").map((part) => Number.parseInt(part, 10) || 0);
}

function older(a, b) {
  for (let i = 0; i < 3; ++i) {
    if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) < (b[i] ?? 0);
  }
  return false;
}

// The oldest version a range of the form ">=X[.Y[.Z]]" allows; null for any
// other form, which is not checked.
function minimum(range) {
  const match = /^\s*>=\s*v?(\d+(?:\.\d+){0,2})\s*$/.exec(range ?? "");
  return match ? match[1] : null;
}

// The message for a package whose engines range this Node.js does not meet,
// or null when it does.
export function nodeTooOld(name, version, range, current = process.versions.node) {
  const needed = minimum(range);
  if (!needed || !older(parts(current), parts(needed))) return null;
  return `Node.js ${current} is too old for the npm package ${name} ${version}, which needs Node.js ${range}: ` +
    `install Node.js ${needed} or newer (and run scripts/install-deps.sh again), ` +
    `or lock a version of ${name} whose "engines" allow Node.js ${current} in web/package.json`;
}

// Every package of a lock file (lockfileVersion 2 or 3) that this Node.js
// is too old for.
export function tooOldForLock(lockFile, current = process.versions.node) {
  const lock = JSON.parse(fs.readFileSync(lockFile, "utf8"));
  const problems = [];
  for (const [key, entry] of Object.entries(lock.packages ?? {})) {
    if (!key) continue;
    const name = key.replace(/^.*node_modules\//, "");
    const problem = nodeTooOld(name, entry.version, entry.engines?.node, current);
    if (problem) problems.push(problem);
  }
  return problems;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const problems = tooOldForLock(process.argv[2]);
  for (const problem of problems) console.error(`error: ${problem}`);
  process.exit(problems.length ? 1 : 0);
}
