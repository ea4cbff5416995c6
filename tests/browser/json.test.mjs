// The JSON results file: valid against docs/json.schema.json, the same
// function matches as the results document of the same diff (a real
// exported pair), and hostile names kept as exact strings.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";
import { copyExportedPair, diff, readResultsDocument, requirePackage, SOURCE_DIR, temporaryDirectory } from "./support.mjs";
import { HOSTILE, writeHostilePair } from "./inputfiles.mjs";

const Ajv2020 = requirePackage("ajv/dist/2020").default;
const schema = JSON.parse(fs.readFileSync(path.join(SOURCE_DIR, "docs/json.schema.json"), "utf8"));
const validate = new Ajv2020({ allErrors: true, strict: true }).compile(schema);

function assertValid(document) {
  assert.ok(validate(document), JSON.stringify(validate.errors?.slice(0, 5), null, 1));
}

const hex = (address) => "0x" + address;
const triple = (element) => ({ matched: Number(element.matched), primary: Number(element.primary),
  secondary: Number(element.secondary) });

test("the JSON of an exported pair follows its schema and states the results document's matches", () => {
  const directory = temporaryDirectory();
  const [primary, secondary] = copyExportedPair(directory);
  const base = diff(directory, primary, secondary, ["-b", "--json"]);
  const document = JSON.parse(fs.readFileSync(base + ".json", "utf8"));
  assertValid(document);

  const results = readResultsDocument(base + ".Tavrel");
  assert.equal(document.functions.matched, Number(results.totals.matched));
  assert.equal(document.matches.length, results.matches.length);
  assert.ok(results.matches.length > 100, "the pair has " + results.matches.length + " matches");
  let changed = 0;
  results.matches.forEach((expected, index) => {
    const actual = document.matches[index];
    const where = `match ${index} at ${expected.primary}`;
    assert.equal(actual.primary.address, hex(expected.primary), where);
    assert.equal(actual.secondary.address, hex(expected.secondary), where);
    assert.equal(actual.primary.name, expected.name.primary, where);
    assert.equal(actual.secondary.name, expected.name.secondary, where);
    assert.equal(actual.algorithm, expected.match.algorithm, where);
    // 30 significant digits in the document read back to the same double.
    assert.equal(actual.similarity, Number(expected.match.similarity), where);
    assert.equal(actual.confidence, Number(expected.match.confidence), where);
    assert.deepEqual(actual.basicBlocks, triple(expected.basicBlocks), where);
    assert.deepEqual(actual.edges, triple(expected.edges), where);
    assert.deepEqual(actual.instructions, triple(expected.instructions), where);
    assert.deepEqual(actual.blockMatches.map((block) => [block.primary, block.secondary, block.algorithm,
      block.instructions, block.instructionMatches]),
    expected.blocks.map((block) => [hex(block.primary), hex(block.secondary), block.algorithm,
      triple(block.instructions), block.pairs.map((pair) => [hex(pair.primary), hex(pair.secondary)])]), where);
    changed += actual.similarity < 1 ? 1 : 0;
  });
  assert.ok(changed > 0, "the pair has changed functions");
});

test("hostile names stay exact strings in the JSON", () => {
  const directory = temporaryDirectory();
  const [primary, secondary] = writeHostilePair(directory);
  const base = diff(directory, primary, secondary, ["--json"]);
  const document = JSON.parse(fs.readFileSync(base + ".json", "utf8"));
  assertValid(document);
  assert.equal(document.primary.executable, HOSTILE);
  const hostile = document.matches.find((match) => match.primary.address === "0x2000");
  assert.equal(hostile.primary.name, HOSTILE);
  assert.equal(hostile.secondary.name, HOSTILE);
  assert.equal(hostile.primary.demangled, undefined);
  const cpp = document.matches.find((match) => match.primary.address === "0x3000");
  assert.equal(cpp.primary.name, "_ZN3foo3barEv");
  assert.equal(cpp.primary.demangled, "foo::bar()");
});

test("the vendored layout library is the locked npm package's", () => {
  const locked = JSON.parse(fs.readFileSync(path.join(SOURCE_DIR, "web/package-lock.json"), "utf8"));
  const version = locked.packages["node_modules/@dagrejs/dagre"].version;
  const installed = path.join(SOURCE_DIR, "web/node_modules/@dagrejs/dagre");
  assert.equal(JSON.parse(fs.readFileSync(path.join(installed, "package.json"), "utf8")).version, version);
  const strip = (text) => text.split("\n").filter((line) => !line.startsWith("//# sourceMappingURL=")).join("\n");
  assert.equal(fs.readFileSync(path.join(SOURCE_DIR, "src/output/report/vendor/dagre.min.js"), "utf8"),
    strip(fs.readFileSync(path.join(installed, "dist/dagre.min.js"), "utf8")));
  assert.match(fs.readFileSync(path.join(SOURCE_DIR, "src/output/report/vendor/LICENSE"), "utf8"),
    new RegExp(`@dagrejs/dagre ${version.replace(/\./g, "\\.")}`));
});
