// The HTML report's page script (compiled into velmora; see embed.cmake).
// Every text that comes from the input reaches the document through
// textContent or an attribute value, never as markup.
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("velmora-data").textContent);
  const SVG = "http://www.w3.org/2000/svg";
  // Graphs with more blocks are laid out only when asked: the layout of a
  // very large function can take a while.
  const LARGE_GRAPH = 1500;

  // Row fields (see htmlreport.cpp writeRows).
  const P_ADDRESS = 0, P_NAME = 1, P_DEMANGLED = 2, P_LIBRARY = 3;
  const S_ADDRESS = 4, S_NAME = 5, S_DEMANGLED = 6, S_LIBRARY = 7;
  const SIMILARITY = 8, CONFIDENCE = 9, ALGORITHM = 10, BLOCKS = 11, INSTRUCTIONS = 12;
  const P_SHARD = 13, S_SHARD = 14, CHANGE = 15, CHANGED = 16;
  // Change classes by number (see changeclass.h); -1: not known.
  const CLASSES = ["identical", "moved", "operands", "structure"];
  const changes = data.changes || null;

  function element(tag, properties, children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(properties || {})) {
      if (key === "text") node.textContent = value;
      else if (key === "className") node.className = value;
      else node.setAttribute(key, value);
    }
    for (const child of children || []) node.append(child);
    return node;
  }

  function percent(value) {
    return value === null ? "–" : (value * 100).toFixed(2) + " %";
  }

  function fixed(value, digits) {
    return value === null ? "–" : value.toFixed(digits);
  }

  // Hex strings without leading zeros compare by length first.
  function compareAddresses(a, b) {
    return a.length - b.length || (a < b ? -1 : a > b ? 1 : 0);
  }

  function displayName(name, demangled) {
    return demangled || name;
  }

  // A function the input left unnamed has a number for a name, which differs
  // between the sides: it is shown as sub_<address>.
  function readableNames(entry, address, name) {
    if (/^[0-9]+$/.test(entry[name])) entry[name] = "sub_" + entry[address].replace(/^0x/, "");
  }
  for (const row of data.rows) {
    readableNames(row, P_ADDRESS, P_NAME);
    readableNames(row, S_ADDRESS, S_NAME);
  }
  for (const list of [data.unmatched.primary, data.unmatched.secondary]) {
    for (const entry of list) readableNames(entry, 0, 1);
  }

  // A name cell: the demangled name, with the raw one in the tooltip.
  function nameCell(name, demangled, className) {
    const cell = element("div", { className: className || "", text: displayName(name, demangled) });
    cell.title = demangled ? name : displayName(name, demangled);
    return cell;
  }

  function changed(row) {
    return !(row[SIMILARITY] >= 1);
  }

  // Whether a patch changed the function: its change class, or without
  // classes its similarity.
  function patched(row) {
    return row[CHANGE] >= 0 ? row[CHANGE] >= 2 : changed(row);
  }

  function className(row) {
    return row[CHANGE] >= 0 ? CLASSES[row[CHANGE]] : "";
  }

  // ---- Summary ------------------------------------------------------------

  function figuresTable(head, rows) {
    const table = element("table", { className: "figures" });
    table.append(element("tr", {}, head.map((text) => element("th", { text }))));
    for (const row of rows) {
      table.append(element("tr", {}, row.map((value, index) =>
        element(index === 0 ? "th" : "td", {
          text: String(value),
          className: typeof value === "number" ? "number" : "",
        }))));
    }
    return table;
  }

  function renderSummary(root) {
    document.title = data.title + " – Tavrel report";
    root.append(element("h1", { text: data.title }));
    if (changes) {
      root.append(element("p", { id: "change-summary", text: changes.line }));
      if (changes.problem) {
        root.append(element("p", { className: "muted", text: "Some functions were compared by their mnemonics only: " + changes.problem }));
      }
    }
    root.append(element("p", { className: "muted", text: data.version }));

    const p = data.primary, s = data.secondary;
    const programs = figuresTable(["", "Primary", "Secondary"], [
      ["File", p.file, s.file],
      ["Executable", p.executable, s.executable],
      ["Hash", p.hash, s.hash],
      ["Functions", p.functions, s.functions],
      ["of them library", p.libraryFunctions, s.libraryFunctions],
      ["Basic blocks", p.basicBlocks, s.basicBlocks],
      ["Instructions", p.instructions, s.instructions],
      ["Flow graph edges", p.edges, s.edges],
    ]);
    programs.id = "programs";

    const t = data.totals;
    const kinds = [["Functions", t.functions], ["Basic blocks", t.basicBlocks],
      ["Instructions", t.instructions], ["Flow graph edges", t.edges]];
    const counts = figuresTable(["", "Matched", "Unmatched primary", "Unmatched secondary"],
      kinds.map(([label, [matched, primary, secondary]]) =>
        [label, matched, primary - matched, secondary - matched]));
    counts.id = "counts";

    const figures = element("div", { id: "figures" }, [
      element("div", { className: "muted", text: "Similarity (the results file's figure)" }),
      element("div", { className: "big", id: "similarity", text: percent(data.similarity) }),
      element("div", { className: "muted", text: "Confidence" }),
      element("div", { className: "big", id: "confidence", text: percent(data.confidence) }),
    ]);
    root.append(element("section", { className: "summary" }, [programs, figures, counts]));

    const steps = figuresTable(["Step", "Matches", "Confidence"],
      data.steps.map(([name, count, confidence]) => [name, count, fixed(confidence, 2)]));
    steps.id = "steps";
    root.append(element("details", {}, [
      element("summary", { text: "Matches per step (" + data.steps.length + " steps)" }), steps]));
  }

  // ---- Virtual tables -----------------------------------------------------

  // A table that keeps only the rows in view in the document. `columns`:
  // {label, width, cell(rowIndex) -> element, compare(a, b) | null}.
  class VirtualTable {
    constructor(columns, options) {
      this.columns = columns;
      this.options = options;
      this.rowHeight = 26;
      this.view = [];
      this.sortColumn = -1;
      this.sortDirection = 1;
      this.node = element("div", { className: "grid", role: "grid" });
      if (options.label) this.node.setAttribute("aria-label", options.label);
      const template = columns.map((column) => column.width).join(" ");
      this.head = element("div", { className: "grid-head", role: "row", "aria-rowindex": "1" });
      this.head.style.gridTemplateColumns = template;
      columns.forEach((column, index) => {
        const cell = element("div", { role: "columnheader", text: column.label });
        if (column.compare) {
          cell.tabIndex = 0;
          cell.addEventListener("click", () => this.sortBy(index));
          cell.addEventListener("keydown", (event) => {
            if (event.key === "Enter") this.sortBy(index);
          });
        }
        this.head.append(cell);
      });
      this.body = element("div", { className: "grid-body" });
      this.spacer = element("div");
      this.rows = element("div", { className: "grid-rows", role: "rowgroup" });
      this.body.append(this.spacer, this.rows);
      this.node.append(this.head, this.body);
      this.template = template;
      this.scheduled = false;
      this.body.addEventListener("scroll", () => this.schedule());
      window.addEventListener("resize", () => this.schedule());
    }

    setView(view) {
      this.view = view;
      this.node.setAttribute("aria-rowcount", String(view.length + 1));
      this.spacer.style.height = view.length * this.rowHeight + "px";
      this.applySort();
      this.render();
    }

    sortBy(index, direction) {
      this.sortDirection = direction !== undefined ? direction
        : index === this.sortColumn ? -this.sortDirection : 1;
      this.sortColumn = index;
      [...this.head.children].forEach((cell, i) => {
        if (i === index) cell.setAttribute("aria-sort", this.sortDirection > 0 ? "ascending" : "descending");
        else cell.removeAttribute("aria-sort");
      });
      this.applySort();
      this.render();
    }

    applySort() {
      if (this.sortColumn < 0) return;
      const compare = this.columns[this.sortColumn].compare;
      const direction = this.sortDirection;
      // Ties keep the order of the data (by primary address).
      this.view.sort((a, b) => direction * compare(a, b) || a - b);
    }

    schedule() {
      if (this.scheduled) return;
      this.scheduled = true;
      requestAnimationFrame(() => {
        this.scheduled = false;
        this.render();
      });
    }

    render() {
      const height = this.body.clientHeight || 600;
      const first = Math.max(0, Math.floor(this.body.scrollTop / this.rowHeight) - 10);
      const last = Math.min(this.view.length, first + Math.ceil(height / this.rowHeight) + 20);
      const fragment = document.createDocumentFragment();
      for (let position = first; position < last; ++position) {
        const index = this.view[position];
        const row = element("div", { className: "grid-row", role: "row" });
        row.setAttribute("aria-rowindex", String(position + 2));
        row.style.gridTemplateColumns = this.template;
        row.dataset.index = String(index);
        for (const column of this.columns) {
          const cell = column.cell(index);
          cell.setAttribute("role", "gridcell");
          row.append(cell);
        }
        if (this.options.decorate) this.options.decorate(row, index);
        fragment.append(row);
      }
      this.rows.style.top = first * this.rowHeight + "px";
      this.rows.replaceChildren(fragment);
    }

    // Scrolls so that the row at `position` of the view is shown.
    reveal(position) {
      const top = position * this.rowHeight;
      if (top < this.body.scrollTop || top > this.body.scrollTop + this.body.clientHeight - this.rowHeight) {
        this.body.scrollTop = Math.max(0, top - this.body.clientHeight / 3);
      }
      this.render();
    }
  }

  function textColumn(label, width, text, compare, className) {
    return {
      label, width, compare,
      cell: (index) => element("div", { className: className || "", text: text(index) }),
    };
  }

  // ---- Matched functions ----------------------------------------------------

  let selectedRow = -1;

  function renderMatches(root) {
    const rows = data.rows;
    const algorithms = data.algorithms;
    const byNumber = (field) => (a, b) => rows[a][field] - rows[b][field];
    const byAddress = (field) => (a, b) => compareAddresses(rows[a][field], rows[b][field]);
    const byName = (name, demangled) => (a, b) => {
      const x = displayName(rows[a][name], rows[a][demangled]);
      const y = displayName(rows[b][name], rows[b][demangled]);
      return x < y ? -1 : x > y ? 1 : 0;
    };
    const byTriple = (field) => (a, b) => rows[a][field][0] - rows[b][field][0];
    const triple = (field) => (index) => rows[index][field].join(" / ");
    const columns = [
      textColumn("Primary", "7em", (i) => rows[i][P_ADDRESS], byAddress(P_ADDRESS), "address"),
      { label: "Primary name", width: "minmax(8em, 2fr)", compare: byName(P_NAME, P_DEMANGLED),
        cell: (i) => nameCell(rows[i][P_NAME], rows[i][P_DEMANGLED]) },
      textColumn("Secondary", "7em", (i) => rows[i][S_ADDRESS], byAddress(S_ADDRESS), "address"),
      { label: "Secondary name", width: "minmax(8em, 2fr)", compare: byName(S_NAME, S_DEMANGLED),
        cell: (i) => nameCell(rows[i][S_NAME], rows[i][S_DEMANGLED]) },
      textColumn("Similarity", "6.5em", (i) => fixed(rows[i][SIMILARITY], 3), byNumber(SIMILARITY),
        "number similarity"),
      textColumn("Confidence", "6.5em", (i) => fixed(rows[i][CONFIDENCE], 3), byNumber(CONFIDENCE),
        "number"),
      textColumn("Step", "minmax(8em, 1.4fr)", (i) => algorithms[rows[i][ALGORITHM]],
        (a, b) => {
          const x = algorithms[rows[a][ALGORITHM]], y = algorithms[rows[b][ALGORITHM]];
          return x < y ? -1 : x > y ? 1 : 0;
        }),
      textColumn("Blocks m/p/s", "8.5em", triple(BLOCKS), byTriple(BLOCKS), "number"),
      textColumn("Instructions m/p/s", "10em", triple(INSTRUCTIONS), byTriple(INSTRUCTIONS),
        "number"),
      textColumn("Change", "6em", (i) => className(rows[i]), byNumber(CHANGE), "change"),
      textColumn("Changed", "5em", (i) => (rows[i][CHANGE] >= 0 ? String(rows[i][CHANGED]) : ""),
        byNumber(CHANGED), "number"),
    ];
    const table = new VirtualTable(columns, {
      label: "Matched functions",
      decorate: (node, index) => {
        const row = rows[index];
        if (changed(row)) node.classList.add("changed");
        if (row[CHANGE] >= 0) node.classList.add("class-" + CLASSES[row[CHANGE]]);
        if (row[P_SHARD] >= 0) {
          node.classList.add("openable");
          node.tabIndex = 0;
          node.title = "Open the side-by-side view";
        }
        if (index === selectedRow) node.classList.add("selected");
      },
    });
    table.node.id = "matches";
    table.rows.addEventListener("click", (event) => {
      const node = event.target.closest(".grid-row");
      if (node) openFunction(Number(node.dataset.index));
    });
    table.rows.addEventListener("keydown", (event) => {
      const node = event.target.closest(".grid-row");
      if (node && event.key === "Enter") openFunction(Number(node.dataset.index));
    });

    const filter = element("input", { type: "search", id: "filter", placeholder: "Filter by name, address or step" });
    // What the table shows: by default what a patch changed.
    const choices = changes
      ? [["changed", "changed (structure, operands)"], ["all", "all"], ["structure", "structure"],
        ["operands", "operands only"], ["moved", "moved"], ["identical", "identical"],
        ["similarity", "similarity below 1"]]
      : [["all", "all"], ["similarity", "similarity below 1"]];
    const show = element("select", { id: "change-filter", "aria-label": "Show" },
      choices.map(([value, label]) => element("option", { value, text: label })));
    const shown = (row) => {
      switch (show.value) {
        case "all": return true;
        case "changed": return patched(row);
        case "similarity": return changed(row);
        default: return className(row) === show.value;
      }
    };
    const status = element("span", { className: "muted", id: "match-status" });
    const changedCount = rows.reduce((count, row) => count + (patched(row) ? 1 : 0), 0);
    let searchText = null;
    const update = () => {
      const needle = filter.value.trim().toLowerCase();
      if (needle && searchText === null) {
        searchText = rows.map((row) => [row[P_ADDRESS], row[P_NAME], row[P_DEMANGLED], row[S_ADDRESS],
          row[S_NAME], row[S_DEMANGLED], algorithms[row[ALGORITHM]]].join("\n").toLowerCase());
      }
      const view = [];
      for (let i = 0; i < rows.length; ++i) {
        if (!shown(rows[i])) continue;
        if (needle && !searchText[i].includes(needle)) continue;
        view.push(i);
      }
      table.setView(view);
      status.textContent = "Showing " + view.length + " of " + rows.length +
        " matched functions (" + changedCount + " changed)";
      table.reveal(0);
    };
    let timer = 0;
    filter.addEventListener("input", () => {
      clearTimeout(timer);
      timer = setTimeout(update, 120);
    });
    show.addEventListener("change", update);

    root.append(element("h2", { text: "Matched functions (" + rows.length + ")" }));
    root.append(element("p", { className: "muted",
      text: changes
        ? "The functions a patch changed come first, most changed instructions first: structure (blocks, edges or mnemonics differ) and operands (an immediate, displacement, register or data reference differs). Moved functions differ in addresses only. Click a column to sort, a function to see both versions side by side."
        : "Changed functions (similarity below 1) come first. Click a column to sort, a changed function to see both versions side by side." }));
    root.append(element("div", { className: "controls" }, [
      filter,
      element("label", {}, ["Show ", show]),
      status,
    ]));
    root.append(table.node);
    if (changes) table.sortBy(10, -1);
    else table.sortBy(4, 1);
    update();
    return table;
  }

  // ---- Unmatched functions ------------------------------------------------

  function unmatchedTable(list, side) {
    const columns = [
      textColumn("Address", "8em", (i) => list[i][0], (a, b) => compareAddresses(list[a][0], list[b][0]), "address"),
      { label: "Name", width: "minmax(8em, 1fr)", cell: (i) => nameCell(list[i][1], list[i][2]),
        compare: (a, b) => {
          const x = displayName(list[a][1], list[a][2]), y = displayName(list[b][1], list[b][2]);
          return x < y ? -1 : x > y ? 1 : 0;
        } },
      textColumn("Library", "5em", (i) => (list[i][3] ? "yes" : ""), (a, b) => list[a][3] - list[b][3]),
    ];
    const table = new VirtualTable(columns, {
      label: "Unmatched " + side + " functions",
      decorate: (node, index) => {
        if (list[index][4] >= 0) {
          node.classList.add("openable");
          node.tabIndex = 0;
          node.title = side === "primary" ? "Open the removed function" : "Open the added function";
        }
      },
    });
    table.node.id = "unmatched-" + side;
    const open = (event) => {
      const node = event.target.closest(".grid-row");
      if (node && list[Number(node.dataset.index)][4] >= 0) openUnmatched(side, Number(node.dataset.index));
    };
    table.rows.addEventListener("click", open);
    table.rows.addEventListener("keydown", (event) => {
      if (event.key === "Enter") open(event);
    });
    return table;
  }

  function renderUnmatched(root) {
    const primary = unmatchedTable(data.unmatched.primary, "primary");
    const secondary = unmatchedTable(data.unmatched.secondary, "secondary");
    root.append(element("h2", { text: "Unmatched functions" }));
    root.append(element("p", { className: "muted", text: "Functions only in the primary were removed by the patch, functions only in the secondary added. Click one to see its graph and listing." }));
    root.append(element("div", { className: "unmatched-lists" }, [
      element("div", {}, [element("h3", { text: "Only in the primary (" + data.unmatched.primary.length + ")" }), primary.node]),
      element("div", {}, [element("h3", { text: "Only in the secondary (" + data.unmatched.secondary.length + ")" }), secondary.node]),
    ]));
    primary.setView(data.unmatched.primary.map((_, i) => i));
    secondary.setView(data.unmatched.secondary.map((_, i) => i));
  }

  // ---- Detail shards ------------------------------------------------------

  const shards = new Map();
  const waiting = new Map();

  // Shard files of the detail folder call this when they load.
  window.velmoraShard = function (name, content) {
    const pending = waiting.get(name);
    if (pending) {
      waiting.delete(name);
      pending.resolve(content);
    }
  };

  function loadShard(name) {
    if (!shards.has(name)) {
      shards.set(name, new Promise((resolve, reject) => {
        if (data.detail.folder === null) {
          const node = document.getElementById("velmora-shard-" + name);
          if (!node) reject(new Error("the detail " + name + " is missing from the page"));
          else resolve(JSON.parse(node.textContent));
          return;
        }
        waiting.set(name, { resolve });
        const script = document.createElement("script");
        script.src = encodeURIComponent(data.detail.folder) + "/" + name + ".js";
        script.onerror = () => {
          waiting.delete(name);
          shards.delete(name);
          reject(new Error("cannot load " + data.detail.folder + "/" + name +
            ".js: keep the folder beside the page"));
        };
        document.head.append(script);
      }));
    }
    return shards.get(name);
  }

  // ---- Detail view ----------------------------------------------------------

  // The colour of block pair `k` (for the swatches of the listing): hues
  // spread by the golden angle.
  function pairColour(k) {
    return "hsl(" + ((k * 137.508) % 360).toFixed(1) + ", 70%, 82%)";
  }

  function blockLabel(address, count) {
    return address + "  (" + count + ")";
  }

  // The block pairs the view shows: those of the matching, or for a function
  // that kept its blocks and mnemonics (moved, operands) block by block and
  // instruction by instruction, so that unchanged code never shows as
  // changed. [[p, s, algorithm (-1: by position), [[i, j], …]], …]
  function viewPairs(row, detail) {
    if (row[CHANGE] === 1 || row[CHANGE] === 2) {
      return detail.pb.map((block, p) => [p, p, -1, block[1].map((_, i) => [i, i])]);
    }
    return detail.m;
  }

  // Whether the paired instructions differ in more than addresses: as the
  // change class found for a function of equal structure, else by their
  // normalised keys where the page has them, else by their texts.
  function instructionsDiffer(view, pIndex, sIndex) {
    if (view.differing) return view.differing.has(pIndex);
    if (view.pKeys && view.sKeys) return view.pKeys[pIndex] !== view.sKeys[sIndex];
    if (view.pText && view.sText) return view.pText[pIndex] !== view.sText[sIndex];
    return false;
  }

  function offsetsOf(blocks) {
    const result = [];
    let sum = 0;
    for (const block of blocks) {
      result.push(sum);
      sum += block[1].length;
    }
    return result;
  }

  // Per block of each side: "same", "changed", "removed" (primary only) or
  // "added" (secondary only).
  function blockStates(view) {
    const pState = view.pBlocks.map(() => "removed");
    const sState = view.sBlocks.map(() => "added");
    for (const [p, s, , pairs] of view.pairs) {
      const complete = pairs.length === view.pBlocks[p][1].length && pairs.length === view.sBlocks[s][1].length;
      const differs = pairs.some(([i, j]) =>
        instructionsDiffer(view, view.pOffsets[p] + i, view.sOffsets[s] + j));
      pState[p] = sState[s] = complete && !differs ? "same" : "changed";
    }
    return [pState, sState];
  }

  // The smallest zoom the graph starts at: a wider graph scrolls inside its
  // panel rather than shrink further.
  const LEAST_START_ZOOM = 0.25;

  // A graph with zoom and pan: it starts fitted to the panel's width (down to
  // LEAST_START_ZOOM). Returns the svg and a function that scrolls block
  // `index` into view.
  function drawGraph(container, blocks, edges, states, handlers) {
    container.replaceChildren();
    const g = new dagre.graphlib.Graph({ multigraph: true });
    g.setGraph({ rankdir: "TB", nodesep: 18, ranksep: 28, marginx: 10, marginy: 10 });
    g.setDefaultEdgeLabel(() => ({}));
    blocks.forEach((block, index) => {
      const label = blockLabel(block[0], block[1].length);
      g.setNode(String(index), { width: label.length * 7 + 16, height: 24, label });
    });
    edges.forEach(([from, to], index) => g.setEdge(String(from), String(to), {}, "e" + index));
    dagre.layout(g);
    const size = g.graph();
    const width = Math.ceil(size.width), height = Math.ceil(size.height);
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", "0 0 " + width + " " + height);
    svg.setAttribute("preserveAspectRatio", "xMidYMin meet");
    const defs = document.createElementNS(SVG, "defs");
    const marker = document.createElementNS(SVG, "marker");
    for (const [key, value] of Object.entries({ id: "arrow", viewBox: "0 0 10 10", refX: "9", refY: "5",
      markerWidth: "7", markerHeight: "7", orient: "auto-start-reverse" })) {
      marker.setAttribute(key, value);
    }
    const tip = document.createElementNS(SVG, "path");
    tip.setAttribute("d", "M 0 0 L 10 5 L 0 10 z");
    tip.setAttribute("fill", "#6b7783");
    marker.append(tip);
    defs.append(marker);
    svg.append(defs);
    for (const edge of g.edges()) {
      const points = g.edge(edge).points;
      const path = document.createElementNS(SVG, "path");
      path.setAttribute("class", "edge");
      path.setAttribute("d", points.map((point, i) => (i ? "L" : "M") + point.x.toFixed(1) + " " + point.y.toFixed(1)).join(" "));
      path.setAttribute("marker-end", "url(#arrow)");
      svg.append(path);
    }
    const titles = { same: "unchanged", changed: "changed", removed: "only in the primary", added: "only in the secondary" };
    blocks.forEach((block, index) => {
      const node = g.node(String(index));
      const group = document.createElementNS(SVG, "g");
      group.setAttribute("class", "block state-" + states[index]);
      group.dataset.block = String(index);
      const rect = document.createElementNS(SVG, "rect");
      rect.setAttribute("x", (node.x - node.width / 2).toFixed(1));
      rect.setAttribute("y", (node.y - node.height / 2).toFixed(1));
      rect.setAttribute("width", String(node.width));
      rect.setAttribute("height", String(node.height));
      rect.setAttribute("rx", "3");
      const text = document.createElementNS(SVG, "text");
      text.setAttribute("x", node.x.toFixed(1));
      text.setAttribute("y", (node.y + 4).toFixed(1));
      text.setAttribute("text-anchor", "middle");
      text.textContent = node.label;
      const title = document.createElementNS(SVG, "title");
      title.textContent = "block " + block[0] + ": " + titles[states[index]];
      group.append(rect, text, title);
      group.addEventListener("click", () => handlers.select(index));
      group.addEventListener("mouseenter", () => handlers.hover(index, true));
      group.addEventListener("mouseleave", () => handlers.hover(index, false));
      svg.append(group);
    });

    const canvas = element("div", { className: "graph-canvas" });
    canvas.append(svg);
    const level = element("span", { className: "zoom-level muted" });
    let zoom = 1;
    const apply = () => {
      svg.setAttribute("width", String(Math.max(1, Math.round(width * zoom))));
      svg.setAttribute("height", String(Math.max(1, Math.round(height * zoom))));
      level.textContent = Math.round(zoom * 100) + " %";
    };
    const fitted = () => Math.min(1, Math.max(100, canvas.clientWidth - 4) / width);
    const fit = () => {
      zoom = fitted();
      apply();
    };
    const by = (factor) => () => {
      zoom = Math.min(4, Math.max(0.05, zoom * factor));
      apply();
    };
    const button = (text, title, action, className) => {
      const node = element("button", { text, title, className: className || "" });
      node.addEventListener("click", action);
      return node;
    };
    const tools = element("div", { className: "graph-tools" }, [
      button("Fit", "Fit the width", fit, "zoom-fit"), button("−", "Zoom out", by(1 / 1.25), "zoom-out"),
      button("+", "Zoom in", by(1.25), "zoom-in"), level]);
    container.append(tools, canvas);
    // Drag to pan; Ctrl and the wheel zoom.
    let drag = null;
    canvas.addEventListener("pointerdown", (event) => {
      if (event.button !== 0 || event.target.closest("g.block")) return;
      drag = { x: event.clientX, y: event.clientY, left: canvas.scrollLeft, top: canvas.scrollTop };
      canvas.setPointerCapture(event.pointerId);
      canvas.classList.add("panning");
    });
    canvas.addEventListener("pointermove", (event) => {
      if (!drag) return;
      canvas.scrollLeft = drag.left - (event.clientX - drag.x);
      canvas.scrollTop = drag.top - (event.clientY - drag.y);
    });
    const stop = () => {
      drag = null;
      canvas.classList.remove("panning");
    };
    canvas.addEventListener("pointerup", stop);
    canvas.addEventListener("pointercancel", stop);
    canvas.addEventListener("wheel", (event) => {
      if (!event.ctrlKey) return;
      event.preventDefault();
      by(event.deltaY < 0 ? 1.1 : 1 / 1.1)();
    }, { passive: false });
    zoom = Math.max(fitted(), Math.min(1, LEAST_START_ZOOM));
    apply();
    const focus = (index) => {
      const node = g.node(String(index));
      if (!node) return;
      canvas.scrollLeft = node.x * zoom - canvas.clientWidth / 2;
      canvas.scrollTop = node.y * zoom - canvas.clientHeight / 2;
    };
    return { svg, focus };
  }

  // The graph panel of one side; `handlers` select and hover blocks.
  function graphPanel(blocks, edges, states, handlers, side) {
    const panel = element("div", { className: "graph", id: "graph-" + side });
    const draw = () => {
      const drawn = drawGraph(panel, blocks, edges, states, handlers);
      panel.svg = drawn.svg;
      panel.focus = drawn.focus;
    };
    if (blocks.length === 0) {
      panel.append(element("p", { className: "note muted", text: "No basic blocks." }));
    } else if (blocks.length > LARGE_GRAPH) {
      const button = element("button", { text: "Lay out " + blocks.length + " blocks" });
      button.addEventListener("click", draw);
      panel.append(element("p", { className: "note" }, [
        "This graph is large and its layout may take a while. ", button]));
    } else {
      // Laid out once the panel is in the document, so that it can fit.
      panel.draw = draw;
    }
    return panel;
  }

  // Marks block `index` of a graph panel (and its partner in the other).
  function markBlock(panel, index, className, on) {
    const node = panel && panel.svg && panel.svg.querySelector('g.block[data-block="' + index + '"]');
    if (node) node.classList.toggle(className, on);
  }

  // The listing rows: block pairs in primary order, each unmatched secondary
  // block placed before the first pair whose secondary block follows it.
  function listingGroups(view) {
    const pairOfP = new Map(), pairOfS = new Map();
    view.pairs.forEach((pair, k) => {
      pairOfP.set(pair[0], k);
      pairOfS.set(pair[1], k);
    });
    const groups = [];
    let nextS = 0;
    const flushSecondary = (limit) => {
      for (; nextS < limit; ++nextS) {
        if (!pairOfS.has(nextS)) groups.push({ p: -1, s: nextS, pair: -1 });
      }
    };
    view.pBlocks.forEach((_, p) => {
      const k = pairOfP.get(p);
      if (k === undefined) {
        groups.push({ p, s: -1, pair: -1 });
        return;
      }
      const s = view.pairs[k][1];
      flushSecondary(s);
      if (nextS === s) ++nextS;
      groups.push({ p, s, pair: k });
    });
    flushSecondary(view.sBlocks.length);
    return groups;
  }

  const MARKS = { removed: "−", added: "+", changed: "~", same: "", empty: "" };

  function instructionCells(address, text, kind, side, raw) {
    const className = kind + (side === "p" ? " side-p" : "");
    const mark = element("td", { className: "mark " + kind, text: MARKS[kind] });
    if (kind === "changed") mark.title = "an operand differs";
    const cell = element("td", { className: className, text });
    if (raw !== undefined && raw !== text) cell.title = raw;
    return [element("td", { className: "address " + kind, text: address }), mark, cell];
  }

  // Instruction texts as shown: callees, strings and data named (the record's
  // text in the tooltip).
  function shownTexts(texts, named) {
    if (!texts || !named || named.length === 0) return texts;
    const shown = texts.slice();
    for (const [index, text] of named) shown[index] = text;
    return shown;
  }

  // The side-by-side listing; returns it with the header rows of the groups
  // that hold a change, in listing order.
  function renderListing(view) {
    const table = element("table");
    const sideColumns = () => [element("col", { className: "address" }), element("col", { className: "mark" }), element("col")];
    table.append(element("colgroup", {}, view.single ? sideColumns() : [...sideColumns(), ...sideColumns()]));
    const body = element("tbody");
    const textOf = (texts, offsets, block, index) =>
      texts ? texts[offsets[block] + index] : "(text not available)";
    const pShown = shownTexts(view.pText, view.pNamed), sShown = shownTexts(view.sText, view.sNamed);
    const left = (i, block, kind) => instructionCells(view.pBlocks[block][1][i],
      textOf(pShown, view.pOffsets, block, i), kind, "p", textOf(view.pText, view.pOffsets, block, i));
    const right = (j, block, kind) => instructionCells(view.sBlocks[block][1][j],
      textOf(sShown, view.sOffsets, block, j), kind, "s", textOf(view.sText, view.sOffsets, block, j));
    // A function of one side only has one column.
    const emptyCells = () => view.single ? [] : instructionCells("", "", "empty", "p").map((cell, i) => {
      if (i === 2) cell.className = "empty side-p";
      return cell;
    });
    const rightEmpty = () => view.single ? [] : instructionCells("", "", "empty", "s");
    const changedHeaders = [];
    for (const group of listingGroups(view)) {
      const header = element("tr", { className: "block" });
      const swatch = () => {
        const box = element("span", { className: group.pair >= 0 ? "swatch" : "swatch unmatched" });
        if (group.pair >= 0) box.style.background = pairColour(group.pair);
        return box;
      };
      const how = group.pair < 0 ? "  not matched"
        : view.pairs[group.pair][2] < 0 ? "  paired by position" : "  " + data.algorithms[view.pairs[group.pair][2]];
      const headCell = (block, blocks, side) => element("td", { colspan: "3", className: side === "p" ? "side-p" : "" },
        block < 0 ? [] : [swatch(), blocks[block][0] + how]);
      if (view.single !== "added") header.append(headCell(group.p, view.pBlocks, view.single ? "" : "p"));
      if (view.single !== "removed") header.append(headCell(group.s, view.sBlocks, "s"));
      if (group.p >= 0) header.dataset.p = String(group.p);
      if (group.s >= 0) header.dataset.s = String(group.s);
      body.append(header);

      let changedGroup = false;
      const pCount = group.p >= 0 ? view.pBlocks[group.p][1].length : 0;
      const sCount = group.s >= 0 ? view.sBlocks[group.s][1].length : 0;
      const pairs = group.pair >= 0 ? view.pairs[group.pair][3] : [];
      let i = 0, j = 0;
      const leftOnly = (kind) => {
        const row = element("tr");
        row.append(...left(i, group.p, kind), ...rightEmpty());
        body.append(row);
        changedGroup = true;
        ++i;
      };
      const rightOnly = (kind) => {
        const row = element("tr");
        row.append(...emptyCells(), ...right(j, group.s, kind));
        body.append(row);
        changedGroup = true;
        ++j;
      };
      for (const [pi, si] of pairs) {
        while (i < pi) leftOnly("removed");
        while (j < si) rightOnly("added");
        const kind = instructionsDiffer(view, view.pOffsets[group.p] + i, view.sOffsets[group.s] + j) ? "changed" : "same";
        changedGroup = changedGroup || kind === "changed";
        const row = element("tr");
        row.append(...left(i, group.p, kind), ...right(j, group.s, kind));
        body.append(row);
        ++i;
        ++j;
      }
      while (i < pCount) leftOnly(view.single ? "same" : "removed");
      while (j < sCount) rightOnly(view.single ? "same" : "added");
      if (changedGroup) {
        header.classList.add("has-change");
        changedHeaders.push(header);
      }
    }
    table.append(body);
    return { node: element("div", { className: "listing", id: "listing" }, [table]), changedHeaders };
  }

  function showBlock(listing, side, index) {
    const row = listing.querySelector("tr.block[data-" + side + "=\"" + index + "\"]");
    if (!row) return;
    row.scrollIntoView({ block: "center" });
    row.classList.add("flash");
    setTimeout(() => row.classList.remove("flash"), 900);
  }

  // The callers and callees of both sides, each with its match status and a
  // link to open it.
  function callsPanel(pCalls, sCalls) {
    const entry = ([address, name, row, unmatched], side) => {
      const item = element("li");
      let status = "", open = null;
      if (row >= 0) {
        const other = data.rows[row];
        status = other[CHANGE] >= 0 ? CLASSES[other[CHANGE]] : changed(other) ? "changed" : "matched";
        open = () => openFunction(row);
      } else if (unmatched >= 0) {
        const list = data.unmatched[side === "p" ? "primary" : "secondary"];
        status = list[unmatched][3] ? "library" : side === "p" ? "removed" : "added";
        if (list[unmatched][4] >= 0) open = () => openUnmatched(side === "p" ? "primary" : "secondary", unmatched);
      }
      const label = element(open ? "a" : "span", { text: name, className: "call-name" });
      if (open) {
        label.href = "#";
        label.addEventListener("click", (event) => {
          event.preventDefault();
          open();
        });
      }
      item.append(label, " ", element("span", { className: "call-status status-" + status, text: status }),
        element("span", { className: "address muted", text: " " + address }));
      return item;
    };
    const list = (calls, side, title) => element("div", {}, [
      element("h4", { text: title + " (" + (calls ? calls.length : 0) + ")" }),
      element("ul", {}, (calls || []).map((call) => entry(call, side)))]);
    const sides = [];
    if (pCalls) sides.push(element("div", { className: "calls-side" }, [element("h3", { text: "Primary" }),
      list(pCalls[0], "p", "Callers"), list(pCalls[1], "p", "Callees")]));
    if (sCalls) sides.push(element("div", { className: "calls-side" }, [element("h3", { text: "Secondary" }),
      list(sCalls[0], "s", "Callers"), list(sCalls[1], "s", "Callees")]));
    return element("details", { id: "calls", open: "" }, [
      element("summary", { text: "Callers and callees" }), element("div", { className: "calls" }, sides)]);
  }

  // Next and previous change: walks the listing's changed blocks in order.
  function changeNavigator(changedHeaders, panels) {
    let current = -1;
    const status = element("span", { className: "muted", id: "change-position" });
    const go = (step) => {
      if (changedHeaders.length === 0) return;
      if (current >= 0) changedHeaders[current].classList.remove("current");
      current = current < 0 ? (step > 0 ? 0 : changedHeaders.length - 1)
        : (current + step + changedHeaders.length) % changedHeaders.length;
      const header = changedHeaders[current];
      header.classList.add("current");
      header.scrollIntoView({ block: "center" });
      for (const [side, panel] of panels) {
        panel.svg?.querySelectorAll("g.block.current").forEach((node) => node.classList.remove("current"));
        if (header.dataset[side] !== undefined) {
          markBlock(panel, header.dataset[side], "current", true);
          panel.focus?.(Number(header.dataset[side]));
        }
      }
      status.textContent = "change " + (current + 1) + " of " + changedHeaders.length;
    };
    const previous = element("button", { text: "◀ Previous change", id: "previous-change", title: "Previous change (p)" });
    const next = element("button", { text: "Next change ▶", id: "next-change", title: "Next change (n)" });
    previous.addEventListener("click", () => go(-1));
    next.addEventListener("click", () => go(1));
    status.textContent = changedHeaders.length + " changed blocks";
    return { node: element("div", { className: "navigator" }, [previous, next, status]), go };
  }

  let navigate = null;
  document.addEventListener("keydown", (event) => {
    if (!navigate || event.target.closest("input, select, textarea")) return;
    if (event.key === "n") navigate(1);
    if (event.key === "p") navigate(-1);
  });

  function legend(single) {
    const items = single ? [] : [
      element("span", { className: "removed", text: "− only in the primary" }),
      element("span", { className: "added", text: "+ only in the secondary" }),
      element("span", { className: "changed", text: "~ an operand differs (address-only differences are not marked)" })];
    return element("div", { className: "legend" }, [...items,
      element("span", { className: "block-same", text: "unchanged block" }),
      element("span", { className: "block-changed", text: "changed block" }),
      element("span", { className: "block-removed", text: "removed block" }),
      element("span", { className: "block-added", text: "added block" }),
      "Point at a block to see its partner."]);
  }

  function detailPanel(heading, facts) {
    const panel = document.getElementById("detail");
    panel.hidden = false;
    const close = element("button", { text: "Close", id: "close-detail" });
    close.addEventListener("click", () => {
      panel.hidden = true;
      selectedRow = -1;
      navigate = null;
      matchTable.render();
      history.replaceState(null, "", "#");
    });
    panel.replaceChildren(element("div", { className: "detail-head" }, [heading, close]), facts);
    return panel;
  }

  // Shows the graphs, the navigator, the listing and the calls of `view`.
  function showView(panel, view, pCalls, sCalls) {
    const [pState, sState] = blockStates(view);
    const panels = [];
    const pairOf = [new Map(), new Map()];
    view.pairs.forEach(([p, s]) => {
      pairOf[0].set(p, s);
      pairOf[1].set(s, p);
    });
    let listing = null;
    const handlers = (side) => ({
      select: (block) => {
        showBlock(listing, side, block);
        const own = side === "p" ? 0 : 1;
        const partner = pairOf[own].get(block);
        if (partner !== undefined) panels.find(([other]) => other !== side)?.[1].focus?.(partner);
      },
      hover: (block, on) => {
        const own = side === "p" ? 0 : 1;
        markBlock(panels[own]?.[1], block, "hovered", on);
        const partner = pairOf[own].get(block);
        if (partner !== undefined) markBlock(panels[1 - own]?.[1], partner, "hovered", on);
      },
    });
    const columns = [];
    if (view.single !== "added") {
      const graph = graphPanel(view.pBlocks, view.pEdges, pState, handlers("p"), "primary");
      panels.push(["p", graph]);
      columns.push(element("div", {}, [element("h3", { text: "Primary " + view.pAddress }), graph]));
    }
    if (view.single !== "removed") {
      const graph = graphPanel(view.sBlocks, view.sEdges, sState, handlers("s"), "secondary");
      panels.push(["s", graph]);
      columns.push(element("div", {}, [element("h3", { text: "Secondary " + view.sAddress }), graph]));
    }
    const rendered = renderListing(view);
    listing = rendered.node;
    const navigator = changeNavigator(rendered.changedHeaders, panels);
    navigate = view.single ? null : navigator.go;
    panel.append(legend(view.single), element("div", { className: view.single ? "sides single" : "sides" }, columns));
    if (!view.single) panel.append(navigator.node);
    panel.append(listing, callsPanel(pCalls, sCalls));
    for (const [, graph] of panels) graph.draw?.();
  }

  async function openFunction(index) {
    const row = data.rows[index];
    selectedRow = index;
    matchTable.render();
    const heading = element("h2", {}, [
      nameCell(row[P_NAME], row[P_DEMANGLED], "inline"), " ↔ ", nameCell(row[S_NAME], row[S_DEMANGLED], "inline")]);
    [...heading.querySelectorAll("div")].forEach((node) => { node.style.display = "inline"; });
    const facts = element("p", { className: "muted", id: "detail-facts", text:
      (row[CHANGE] >= 0 ? CLASSES[row[CHANGE]] + " (" + row[CHANGED] + " changed instructions) · " : "") +
      row[P_ADDRESS] + " ↔ " + row[S_ADDRESS] + " · similarity " + fixed(row[SIMILARITY], 3) +
      " · confidence " + fixed(row[CONFIDENCE], 3) + " · " + data.algorithms[row[ALGORITHM]] +
      " · blocks " + row[BLOCKS].join(" / ") + " · instructions " + row[INSTRUCTIONS].join(" / ") +
      " (matched / primary / secondary)" });
    const panel = detailPanel(heading, facts);
    navigate = null;
    history.replaceState(null, "", "#function-" + index);
    if (row[P_SHARD] < 0) {
      panel.append(element("p", { text: row[CHANGE] >= 0
        ? "The same code in both (" + CLASSES[row[CHANGE]] + "): nothing to compare."
        : "Every basic block and instruction of this pair is matched: nothing to compare." }));
      panel.scrollIntoView({ block: "start" });
      return;
    }
    const loading = element("p", { className: "muted", text: "Loading…" });
    panel.append(loading);
    panel.scrollIntoView({ block: "start" });
    let primary, secondary;
    try {
      [primary, secondary] = await Promise.all([loadShard("p" + row[P_SHARD]), loadShard("s" + row[S_SHARD])]);
    } catch (error) {
      loading.textContent = String(error.message || error);
      return;
    }
    if (selectedRow !== index) return;
    const detail = primary[index], other = secondary[index];
    loading.remove();
    const problems = data.detail.textProblems.filter((text) => text);
    if (!detail.t || !other.t) {
      panel.append(element("p", { className: "muted", text: "Instruction texts are not available for this function" +
        (problems.length ? ": " + problems.join("; ") : ".") }));
    }
    const view = {
      pBlocks: detail.pb, sBlocks: detail.sb, pEdges: detail.pe, sEdges: detail.se,
      pOffsets: offsetsOf(detail.pb), sOffsets: offsetsOf(detail.sb),
      pText: detail.t, sText: other.t, pKeys: detail.k || null, sKeys: other.k || null,
      pNamed: detail.n, sNamed: other.n, differing: detail.dp ? new Set(detail.dp) : null,
      pairs: viewPairs(row, detail), pAddress: row[P_ADDRESS], sAddress: row[S_ADDRESS], single: null,
    };
    showView(panel, view, detail.x, other.x);
  }

  // An added (secondary) or removed (primary) function: its graph and listing.
  async function openUnmatched(side, index) {
    const entry = data.unmatched[side][index];
    selectedRow = -1;
    matchTable.render();
    const kind = side === "primary" ? "removed" : "added";
    const heading = element("h2", {}, [kind === "removed" ? "Removed: " : "Added: ",
      nameCell(entry[1], entry[2], "inline")]);
    [...heading.querySelectorAll("div")].forEach((node) => { node.style.display = "inline"; });
    const facts = element("p", { className: "muted", id: "detail-facts",
      text: entry[0] + " · only in the " + side });
    const panel = detailPanel(heading, facts);
    navigate = null;
    history.replaceState(null, "", "#" + kind + "-" + index);
    if (entry[4] < 0) {
      panel.append(element("p", { text: "No detail for this function." }));
      return;
    }
    const loading = element("p", { className: "muted", text: "Loading…" });
    panel.append(loading);
    panel.scrollIntoView({ block: "start" });
    let shard;
    try {
      shard = await loadShard((side === "primary" ? "up" : "us") + entry[4]);
    } catch (error) {
      loading.textContent = String(error.message || error);
      return;
    }
    loading.remove();
    const detail = shard[index];
    const empty = [];
    const view = side === "primary"
      ? { pBlocks: detail.b, pEdges: detail.e, pOffsets: offsetsOf(detail.b), pText: detail.t, pNamed: detail.n,
        sBlocks: empty, sEdges: empty, sOffsets: [], sText: null, pAddress: entry[0] }
      : { sBlocks: detail.b, sEdges: detail.e, sOffsets: offsetsOf(detail.b), sText: detail.t, sNamed: detail.n,
        pBlocks: empty, pEdges: empty, pOffsets: [], pText: null, sAddress: entry[0] };
    Object.assign(view, { pKeys: null, sKeys: null, pairs: [], single: kind });
    showView(panel, view, side === "primary" ? detail.x : null, side === "primary" ? null : detail.x);
  }

  // ---- Page -----------------------------------------------------------------

  const root = document.getElementById("report");
  renderSummary(root);
  const matchTable = renderMatches(root);
  root.append(element("section", { id: "detail", hidden: "" }));
  renderUnmatched(root);
  const opened = /^#function-(\d+)$/.exec(location.hash);
  if (opened && Number(opened[1]) < data.rows.length) openFunction(Number(opened[1]));
  const unmatched = /^#(added|removed)-(\d+)$/.exec(location.hash);
  if (unmatched) {
    const side = unmatched[1] === "removed" ? "primary" : "secondary";
    if (Number(unmatched[2]) < data.unmatched[side].length) openUnmatched(side, Number(unmatched[2]));
  }
  document.documentElement.dataset.ready = "true";
})();
