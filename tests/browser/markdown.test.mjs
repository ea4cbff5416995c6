// The Markdown file of what changed (--markdown), read by a Markdown parser:
// its table lists exactly the changed functions of the JSON file, every diff
// is a fenced code block, and a hostile name stays text.
import assert from "node:assert/strict";
import fs from "node:fs";
import test from "node:test";
import { copyExportedPair, diff, requirePackage, temporaryDirectory } from "./support.mjs";
import { HOSTILE, writeHostilePair } from "./inputfiles.mjs";

const MarkdownIt = requirePackage("markdown-it");
// Raw HTML allowed, as the most permissive viewers have it: nothing from the
// inputs may become markup even then.
const markdown = new MarkdownIt({ html: true });

function read(base) {
  const text = fs.readFileSync(base + ".md", "utf8");
  return { text, tokens: markdown.parse(text, {}), html: markdown.render(text) };
}

// Fails on any markup but the anchors the file puts before each diff.
function assertOnlyAnchors(tokens) {
  for (const token of tokens) {
    assert.notEqual(token.type, "html_block", token.content);
    for (const child of token.children ?? []) {
      if (child.type === "html_inline") assert.match(child.content, /^(<a id="f\d+">|<\/a>)$/);
    }
  }
}

// The rows of the first table after the heading `title`, as arrays of cell texts.
function tableRows(tokens, title) {
  const start = tokens.findIndex((token, i) => token.type === "heading_open" && tokens[i + 1].content === title);
  assert.ok(start >= 0, "no heading " + title);
  const rows = [];
  let row = null;
  for (let i = start; i < tokens.length && tokens[i].type !== "table_close"; ++i) {
    const token = tokens[i];
    if (token.type === "tr_open") row = [];
    if (token.type === "inline" && row) row.push(token.children.filter((child) => child.type === "text" || child.type === "code_inline").map((child) => child.content).join(""));
    if (token.type === "tr_close") rows.push(row);
  }
  return rows.slice(1);
}

test("the Markdown of a real pair lists the changed functions of the JSON file with their diffs", () => {
  const directory = temporaryDirectory();
  const [primary, secondary] = copyExportedPair(directory);
  const base = diff(directory, primary, secondary, ["--json", "--markdown"]);
  const document = JSON.parse(fs.readFileSync(base + ".json", "utf8"));
  const { text, tokens } = read(base);

  const changed = document.matches.filter((match) => match.change === "structure" || match.change === "operands");
  assert.ok(changed.length > 0, "the pair has changed functions");
  const counts = document.changes;
  const summary = `${counts.structure + counts.operands} functions changed (${counts.structure} structure, ` +
    `${counts.operands} operands only), ${counts.added} added, ${counts.removed} removed, ` +
    `${counts.identical + counts.moved} identical or moved`;
  const strong = tokens.find((token) => token.type === "inline" && token.children.some((child) => child.type === "strong_open"));
  assert.equal(strong.content.replace(/\*\*/g, ""), summary);

  const rows = tableRows(tokens, "Changed functions");
  assert.equal(rows.length, changed.length);
  const expected = changed.map((match) => [match.primary.address, match.change, String(match.changedInstructions)]).sort();
  assert.deepEqual(rows.map((row) => [row[1], row[4], row[6]]).sort(), expected);
  // Most changed first.
  const amounts = rows.map((row) => Number(row[6]));
  assert.deepEqual(amounts, [...amounts].sort((a, b) => b - a));

  const fences = tokens.filter((token) => token.type === "fence");
  assert.equal(fences.length, changed.length);
  for (const fence of fences) {
    assert.equal(fence.info, "diff");
    const lines = fence.content.trimEnd().split("\n");
    assert.match(lines[0], /^@@ -\d+,\d+ \+\d+,\d+ @@$/);
    assert.ok(lines.every((line) => /^(@@ | |-|\+)/.test(line)), fence.content);
    assert.ok(lines.some((line) => line.startsWith("-") || line.startsWith("+")), fence.content);
  }
  // Calls name their callee rather than an address.
  assert.doesNotMatch(text, /\n[ +-] {4}call 0x/);
  assertOnlyAnchors(tokens);
});

test("a hostile name stays text in the Markdown", () => {
  const directory = temporaryDirectory();
  const [primary, secondary] = writeHostilePair(directory);
  const base = diff(directory, primary, secondary, ["--markdown"]);
  const { tokens, html } = read(base);
  assertOnlyAnchors(tokens);
  assert.ok(!html.includes("<img"), html);
  assert.ok(!html.includes('<b id="injected">'), html);
  const rows = tableRows(tokens, "Changed functions");
  assert.ok(rows.some((row) => row[0] === HOSTILE), JSON.stringify(rows));
  assert.ok(html.includes("&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;"), html);
  // The heading of the hostile function's diff is its name as text.
  const heading = tokens.findIndex((token) => token.type === "heading_open" && token.tag === "h3");
  assert.equal(tokens[heading + 1].children.map((child) => child.content).join(""), HOSTILE + " → " + HOSTILE);
});
