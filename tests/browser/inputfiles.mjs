// Writes the two input files of a small program from a readable description,
// in the layout docs/formats.md gives (.callGraph version 3, .flowGraphs
// records of version 4), so that a test can give functions any name and
// instructions any text.
import fs from "node:fs";
import zlib from "node:zlib";

class Bytes {
  constructor() { this.parts = []; }
  u16(value) { const b = Buffer.alloc(2); b.writeUInt16LE(value); this.parts.push(b); return this; }
  u32(value) { const b = Buffer.alloc(4); b.writeUInt32LE(value); this.parts.push(b); return this; }
  u64(value) { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(value)); this.parts.push(b); return this; }
  raw(buffer) { this.parts.push(Buffer.from(buffer)); return this; }
  fixed(text, size) { const b = Buffer.alloc(size); Buffer.from(text).copy(b); this.parts.push(b); return this; }
  counted(text) { const b = Buffer.from(text); return this.u32(b.length).raw(b); }
  buffer() { return Buffer.concat(this.parts); }
}

// `program`: {name, functions: [{address, name, blocks: [{instructions:
// [{mnemonic, prime, operands, text, call}]}], edges: [[from, to]]}]}. Block
// i of a function lies at address + 0x40 i, its instructions one byte apart.
export function writeProgram(base, program) {
  const calls = [];
  const callGraph = new Bytes().u32(3).counted(program.name).fixed("00112233445566778899aabbccddeeff", 32);
  const flowGraphs = new Bytes();
  const functions = [...program.functions].sort((a, b) => a.address - b.address);
  for (const fn of functions) {
    const blockAddress = (index) => fn.address + 0x40 * index;
    flowGraphs.u32(4).u64(fn.address).u32(fn.blocks.length).u32(fn.edges.length);
    fn.blocks.forEach((block, index) => {
      const prime = block.instructions.reduce((product, i) => (product * BigInt(i.prime)) % (1n << 64n), 1n);
      flowGraphs.u64(blockAddress(index)).u64(0).u64(prime).u32(block.instructions.length);
      block.instructions.forEach((instruction, k) => {
        const address = blockAddress(index) + k;
        flowGraphs.u64(address).u32(instruction.operands.length);
        for (const operand of instruction.operands) flowGraphs.u32(0).counted(operand);
        flowGraphs.u32(instruction.prime).fixed(instruction.mnemonic, 32)
          .u16(1).raw([instruction.prime & 0xff]).u64(instruction.call || 0).u32(0).counted(instruction.text);
        if (instruction.call) calls.push([fn.address, address, instruction.call]);
      });
    });
    for (const [from, to] of fn.edges) flowGraphs.u64(blockAddress(from)).u64(blockAddress(to)).u64(4);
  }
  callGraph.u32(functions.length).u32(calls.length);
  for (const fn of functions) callGraph.u64(fn.address).u32(0).u64(0x10).u64(0).counted(fn.name);
  for (const [caller, site, callee] of calls) callGraph.u64(caller).u64(site).u64(callee);
  fs.writeFileSync(base + ".callGraph", zlib.gzipSync(callGraph.buffer()));
  fs.writeFileSync(base + ".flowGraphs", zlib.gzipSync(flowGraphs.buffer()));
}

export const HOSTILE = "</script><img src=x onerror=alert(1)>";
export const HOSTILE_TEXT = "mov eax, '</script><b id=\"injected\">x</b>'";

// A pair whose function and instruction names are hostile: main calls
// `HOSTILE` (changed: one instruction differs) and a C++ function.
export function writeHostilePair(directory) {
  const plain = (mnemonic, prime, text) => ({ mnemonic, prime, operands: [], text: text ?? mnemonic });
  const program = (secondary) => ({
    name: secondary ? HOSTILE + ".2" : HOSTILE,
    functions: [
      { address: 0x1000, name: "main", edges: [[0, 1]], blocks: [
        { instructions: [plain("push", 3), { ...plain("call", 5, "call hostile"), call: 0x2000 }] },
        { instructions: [{ ...plain("call", 5, "call foo::bar"), call: 0x3000 }, plain("ret", 7)] }] },
      { address: 0x2000, name: HOSTILE, edges: [[0, 1], [0, 2], [1, 2]], blocks: [
        { instructions: [plain("mov", 11, HOSTILE_TEXT), plain("cmp", 13, "cmp eax, 1"), plain("jne", 17, "jne 0x2080")] },
        { instructions: [plain("add", 19, secondary ? "add eax, 2" : "add eax, 1"), plain("nop", 23)] },
        { instructions: secondary ? [plain("xor", 29, "xor eax, eax"), plain("ret", 7)] : [plain("ret", 7)] }] },
      { address: 0x3000, name: "_ZN3foo3barEv", edges: [], blocks: [
        { instructions: [plain("mov", 11, "mov eax, 0"), plain("ret", 7)] }] },
    ],
  });
  writeProgram(directory + "/hostile-1", program(false));
  writeProgram(directory + "/hostile-2", program(true));
  return ["hostile-1", "hostile-2"];
}

// A pair with a 150-block function "wide" (one block branching to 148
// others that join again: a graph far wider than a page) whose secondary
// differs in the constants of blocks 10, 50 and 100 only, and a function
// "fresh" that only the secondary has. `main` calls both.
export const WIDE_BLOCKS = 150;
export const WIDE_CHANGED_BLOCKS = [10, 50, 100];
export function writeWidePair(directory) {
  const instruction = (mnemonic, prime, operands) =>
    ({ mnemonic, prime, operands, text: mnemonic + (operands.length ? " " + operands.join(", ") : "") });
  const program = (secondary) => {
    const blocks = [{ instructions: [instruction("cmp", 13, ["edi", "0x94"]), instruction("ja", 17, ["0x10000"])] }];
    const edges = [];
    for (let i = 1; i < WIDE_BLOCKS - 1; ++i) {
      const value = secondary && WIDE_CHANGED_BLOCKS.includes(i) ? 1000 + i : i;
      blocks.push({ instructions: [instruction("mov", 11, ["eax", "0x" + value.toString(16)]),
        instruction("jmp", 19, ["0x" + (0x10000 + 0x40 * (WIDE_BLOCKS - 1)).toString(16)])] });
      edges.push([0, i], [i, WIDE_BLOCKS - 1]);
    }
    blocks.push({ instructions: [instruction("ret", 7, [])] });
    const functions = [
      { address: 0x1000, name: "main", edges: [], blocks: [{ instructions: [
        { ...instruction("call", 5, ["0x10000"]), call: 0x10000 },
        ...(secondary ? [{ ...instruction("call", 5, ["0x20000"]), call: 0x20000 }] : []),
        instruction("ret", 7, [])] }] },
      { address: 0x10000, name: "wide", edges, blocks },
    ];
    if (secondary) {
      functions.push({ address: 0x20000, name: "fresh", edges: [[0, 1]], blocks: [
        { instructions: [instruction("test", 23, ["edi", "edi"]), instruction("je", 29, ["0x20040"])] },
        { instructions: [instruction("xor", 31, ["eax", "eax"]), instruction("ret", 7, [])] }] });
    }
    return { name: "wide", functions };
  };
  writeProgram(directory + "/wide-1", program(false));
  writeProgram(directory + "/wide-2", program(true));
  return ["wide-1", "wide-2"];
}
