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
  const P_SHARD = 13, S_SHARD = 14;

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

  // A name cell: the demangled name, with the raw one in the tooltip.
  function nameCell(name, demangled, className) {
    const cell = element("div", { className: className || "", text: displayName(name, demangled) });
    cell.title = demangled ? name : displayName(name, demangled);
    return cell;
  }

  function changed(row) {
    return !(row[SIMILARITY] >= 1);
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
      element("div", { className: "muted", text: "Similarity" }),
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
      textColumn("Primary", "8em", (i) => rows[i][P_ADDRESS], byAddress(P_ADDRESS), "address"),
      { label: "Primary name", width: "minmax(8em, 2fr)", compare: byName(P_NAME, P_DEMANGLED),
        cell: (i) => nameCell(rows[i][P_NAME], rows[i][P_DEMANGLED]) },
      textColumn("Secondary", "8em", (i) => rows[i][S_ADDRESS], byAddress(S_ADDRESS), "address"),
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
      textColumn("Blocks m/p/s", "9em", triple(BLOCKS), byTriple(BLOCKS), "number"),
      textColumn("Instructions m/p/s", "11em", triple(INSTRUCTIONS), byTriple(INSTRUCTIONS),
        "number"),
    ];
    const table = new VirtualTable(columns, {
      label: "Matched functions",
      decorate: (node, index) => {
        const row = rows[index];
        if (changed(row)) node.classList.add("changed");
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
    const changedOnly = element("input", { type: "checkbox", id: "changed-only" });
    const status = element("span", { className: "muted", id: "match-status" });
    const changedCount = rows.reduce((count, row) => count + (changed(row) ? 1 : 0), 0);
    let searchText = null;
    const update = () => {
      const needle = filter.value.trim().toLowerCase();
      if (needle && searchText === null) {
        searchText = rows.map((row) => [row[P_ADDRESS], row[P_NAME], row[P_DEMANGLED], row[S_ADDRESS],
          row[S_NAME], row[S_DEMANGLED], algorithms[row[ALGORITHM]]].join("\n").toLowerCase());
      }
      const view = [];
      for (let i = 0; i < rows.length; ++i) {
        if (changedOnly.checked && !changed(rows[i])) continue;
        if (needle && !searchText[i].includes(needle)) continue;
        view.push(i);
      }
      table.setView(view);
      status.textContent = "Showing " + view.length + " of " + rows.length +
        " matched functions (" + changedCount + " changed)";
    };
    let timer = 0;
    filter.addEventListener("input", () => {
      clearTimeout(timer);
      timer = setTimeout(update, 120);
    });
    changedOnly.addEventListener("change", update);

    root.append(element("h2", { text: "Matched functions (" + rows.length + ")" }));
    root.append(element("p", { className: "muted",
      text: "Changed functions (similarity below 1) come first. Click a column to sort, a changed function to see both versions side by side." }));
    root.append(element("div", { className: "controls" }, [
      filter,
      element("label", {}, [changedOnly, " changed only"]),
      status,
    ]));
    root.append(table.node);
    table.sortBy(4, 1);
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
    const table = new VirtualTable(columns, { label: "Unmatched " + side + " functions" });
    table.node.id = "unmatched-" + side;
    return table;
  }

  function renderUnmatched(root) {
    const primary = unmatchedTable(data.unmatched.primary, "primary");
    const secondary = unmatchedTable(data.unmatched.secondary, "secondary");
    root.append(element("h2", { text: "Unmatched functions" }));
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

  // The colour of block pair `k`: hues spread by the golden angle.
  function pairColour(k) {
    return "hsl(" + ((k * 137.508) % 360).toFixed(1) + ", 70%, 82%)";
  }

  function blockLabel(address, count) {
    return address + "  (" + count + ")";
  }

  function drawGraph(container, blocks, edges, colours, onSelect) {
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
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("width", String(Math.ceil(size.width)));
    svg.setAttribute("height", String(Math.ceil(size.height)));
    svg.setAttribute("viewBox", "0 0 " + Math.ceil(size.width) + " " + Math.ceil(size.height));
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
    blocks.forEach((block, index) => {
      const node = g.node(String(index));
      const group = document.createElementNS(SVG, "g");
      group.setAttribute("class", colours[index] ? "block" : "block unmatched");
      group.dataset.block = String(index);
      const rect = document.createElementNS(SVG, "rect");
      rect.setAttribute("x", (node.x - node.width / 2).toFixed(1));
      rect.setAttribute("y", (node.y - node.height / 2).toFixed(1));
      rect.setAttribute("width", String(node.width));
      rect.setAttribute("height", String(node.height));
      rect.setAttribute("rx", "3");
      if (colours[index]) rect.setAttribute("fill", colours[index]);
      const text = document.createElementNS(SVG, "text");
      text.setAttribute("x", node.x.toFixed(1));
      text.setAttribute("y", (node.y + 4).toFixed(1));
      text.setAttribute("text-anchor", "middle");
      text.textContent = node.label;
      const title = document.createElementNS(SVG, "title");
      title.textContent = colours[index] ? "block " + block[0] : "block " + block[0] + ": not matched";
      group.append(rect, text, title);
      group.addEventListener("click", () => onSelect(index));
      svg.append(group);
    });
    container.append(svg);
  }

  function graphPanel(blocks, edges, colours, onSelect, side) {
    const panel = element("div", { className: "graph", id: "graph-" + side });
    if (blocks.length === 0) {
      panel.append(element("p", { className: "note muted", text: "No basic blocks." }));
    } else if (blocks.length > LARGE_GRAPH) {
      const button = element("button", { text: "Lay out " + blocks.length + " blocks" });
      button.addEventListener("click", () => drawGraph(panel, blocks, edges, colours, onSelect));
      panel.append(element("p", { className: "note" }, [
        "This graph is large and its layout may take a while. ", button]));
    } else {
      drawGraph(panel, blocks, edges, colours, onSelect);
    }
    return panel;
  }

  // The listing rows: block pairs in primary order, each unmatched secondary
  // block placed before the first pair whose secondary block follows it.
  function listingGroups(detail, sText) {
    const pBlocks = detail.pb, sBlocks = detail.sb;
    const pairOfP = new Map(), pairOfS = new Map();
    detail.m.forEach((pair, k) => {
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
    pBlocks.forEach((_, p) => {
      const k = pairOfP.get(p);
      if (k === undefined) {
        groups.push({ p, s: -1, pair: -1 });
        return;
      }
      const s = detail.m[k][1];
      flushSecondary(s);
      if (nextS === s) ++nextS;
      groups.push({ p, s, pair: k });
    });
    flushSecondary(sBlocks.length);
    return groups;
  }

  function instructionCells(address, text, kind, side) {
    const className = kind + (side === "p" ? " side-p" : "");
    return [
      element("td", { className: "address " + kind, text: address }),
      element("td", { className: "mark " + kind, text: { removed: "−", added: "+", changed: "~", same: "", empty: "" }[kind] }),
      element("td", { className: className, text }),
    ];
  }

  function renderListing(detail, pText, sText) {
    const table = element("table");
    const colgroup = element("colgroup", {}, [
      element("col", { className: "address" }), element("col", { className: "mark" }), element("col"),
      element("col", { className: "address" }), element("col", { className: "mark" }), element("col"),
    ]);
    table.append(colgroup);
    const body = element("tbody");
    const textOf = (texts, blocks, block, index) =>
      texts ? texts[blocks.offsets[block] + index] : "(text not available)";
    const offsets = (blocks) => {
      const result = [];
      let sum = 0;
      for (const block of blocks) {
        result.push(sum);
        sum += block[1].length;
      }
      return result;
    };
    const pBlocks = detail.pb, sBlocks = detail.sb;
    pBlocks.offsets = offsets(pBlocks);
    sBlocks.offsets = offsets(sBlocks);
    const emptyCells = () => instructionCells("", "", "empty", "p").map((cell, i) => {
      if (i === 2) cell.className = "empty side-p";
      return cell;
    });
    const rightEmpty = () => instructionCells("", "", "empty", "s");
    for (const group of listingGroups(detail, sText)) {
      const header = element("tr", { className: "block" });
      const swatch = () => {
        const box = element("span", { className: group.pair >= 0 ? "swatch" : "swatch unmatched" });
        if (group.pair >= 0) box.style.background = pairColour(group.pair);
        return box;
      };
      const headCell = (block, blocks, side) => element("td", { colspan: "3", className: side === "p" ? "side-p" : "" },
        block < 0 ? [] : [swatch(), blocks[block][0] + (group.pair >= 0
          ? "  " + data.algorithms[detail.m[group.pair][2]] : "  not matched")]);
      header.append(headCell(group.p, pBlocks, "p"), headCell(group.s, sBlocks, "s"));
      if (group.p >= 0) header.dataset.p = String(group.p);
      if (group.s >= 0) header.dataset.s = String(group.s);
      body.append(header);

      const pCount = group.p >= 0 ? pBlocks[group.p][1].length : 0;
      const sCount = group.s >= 0 ? sBlocks[group.s][1].length : 0;
      const pairs = group.pair >= 0 ? detail.m[group.pair][3] : [];
      let i = 0, j = 0;
      const leftOnly = (kind) => {
        const row = element("tr");
        row.append(...instructionCells(pBlocks[group.p][1][i], textOf(pText, pBlocks, group.p, i), kind, "p"), ...rightEmpty());
        body.append(row);
        ++i;
      };
      const rightOnly = (kind) => {
        const row = element("tr");
        row.append(...emptyCells(), ...instructionCells(sBlocks[group.s][1][j], textOf(sText, sBlocks, group.s, j), kind, "s"));
        body.append(row);
        ++j;
      };
      for (const [pi, si] of pairs) {
        while (i < pi) leftOnly("removed");
        while (j < si) rightOnly("added");
        const left = textOf(pText, pBlocks, group.p, i), right = textOf(sText, sBlocks, group.s, j);
        const kind = pText && sText && left !== right ? "changed" : "same";
        const row = element("tr");
        row.append(...instructionCells(pBlocks[group.p][1][i], left, kind, "p"),
          ...instructionCells(sBlocks[group.s][1][j], right, kind, "s"));
        body.append(row);
        ++i;
        ++j;
      }
      while (i < pCount) leftOnly("removed");
      while (j < sCount) rightOnly("added");
    }
    table.append(body);
    return element("div", { className: "listing", id: "listing" }, [table]);
  }

  function showBlock(listing, side, index) {
    const row = listing.querySelector("tr.block[data-" + side + "=\"" + index + "\"]");
    if (!row) return;
    row.scrollIntoView({ block: "center" });
    row.classList.add("flash");
    setTimeout(() => row.classList.remove("flash"), 900);
  }

  async function openFunction(index) {
    const row = data.rows[index];
    const panel = document.getElementById("detail");
    selectedRow = index;
    matchTable.render();
    panel.hidden = false;
    const close = element("button", { text: "Close", id: "close-detail" });
    close.addEventListener("click", () => {
      panel.hidden = true;
      selectedRow = -1;
      matchTable.render();
      history.replaceState(null, "", "#");
    });
    const heading = element("h2", {}, [
      nameCell(row[P_NAME], row[P_DEMANGLED], "inline"), " ↔ ", nameCell(row[S_NAME], row[S_DEMANGLED], "inline")]);
    [...heading.querySelectorAll("div")].forEach((node) => { node.style.display = "inline"; });
    const facts = element("p", { className: "muted", text:
      row[P_ADDRESS] + " ↔ " + row[S_ADDRESS] + " · similarity " + fixed(row[SIMILARITY], 3) +
      " · confidence " + fixed(row[CONFIDENCE], 3) + " · " + data.algorithms[row[ALGORITHM]] +
      " · blocks " + row[BLOCKS].join(" / ") + " · instructions " + row[INSTRUCTIONS].join(" / ") +
      " (matched / primary / secondary)" });
    panel.replaceChildren(element("div", { className: "detail-head" }, [heading, close]), facts);
    history.replaceState(null, "", "#function-" + index);
    if (row[P_SHARD] < 0) {
      panel.append(element("p", { text: "Every basic block and instruction of this pair is matched: nothing to compare." }));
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
    const detail = primary[index], sTexts = secondary[index].t;
    loading.remove();
    const problems = data.detail.textProblems.filter((text) => text);
    if (!detail.t || !sTexts) {
      panel.append(element("p", { className: "muted", text: "Instruction texts are not available for this function" +
        (problems.length ? ": " + problems.join("; ") : ".") }));
    }
    const pColours = [], sColours = [];
    detail.m.forEach(([p, s], k) => {
      pColours[p] = pairColour(k);
      sColours[s] = pairColour(k);
    });
    panel.append(element("div", { className: "legend" }, [
      element("span", { className: "removed", text: "− only in the primary" }),
      element("span", { className: "added", text: "+ only in the secondary" }),
      element("span", { className: "changed", text: "~ matched, text differs" }),
      element("span", { className: "unmatched-block", text: "block not matched" }),
      "Matched blocks share a colour.",
    ]));
    const listing = renderListing(detail, detail.t, sTexts);
    const sides = element("div", { className: "sides" }, [
      element("div", {}, [element("h3", { text: "Primary " + row[P_ADDRESS] }),
        graphPanel(detail.pb, detail.pe, pColours, (block) => showBlock(listing, "p", block), "primary")]),
      element("div", {}, [element("h3", { text: "Secondary " + row[S_ADDRESS] }),
        graphPanel(detail.sb, detail.se, sColours, (block) => showBlock(listing, "s", block), "secondary")]),
    ]);
    panel.append(sides, listing);
  }

  // ---- Page -----------------------------------------------------------------

  const root = document.getElementById("report");
  renderSummary(root);
  const matchTable = renderMatches(root);
  root.append(element("section", { id: "detail", hidden: "" }));
  renderUnmatched(root);
  const opened = /^#function-(\d+)$/.exec(location.hash);
  if (opened && Number(opened[1]) < data.rows.length) openFunction(Number(opened[1]));
  document.documentElement.dataset.ready = "true";
})();
