// The batch overview's page script (compiled into velmora; see embed.cmake).
// The matrix and the dendrogram are drawn on canvases, so that 500 programs
// (250,000 cells) stay quick; every text from the input reaches the document
// through textContent or an attribute value, never as markup.
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("velmora-overview").textContent);
  const programs = data.programs;
  const n = programs.length;
  const order = data.order;
  // The position of each program in the matrix.
  const position = new Array(n);
  order.forEach((program, index) => { position[program] = index; });
  const DENDROGRAM_WIDTH = 180;
  const MISSING = [224, 226, 230];
  const DIAGONAL = [150, 158, 166];
  // Light to dark: low similarity stays pale, builds of one program stand out.
  const RAMP = [[247, 251, 255], [198, 219, 239], [107, 174, 214], [33, 113, 181], [8, 48, 107]];
  const CLUSTER_COLOURS = ["#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2",
    "#17becf", "#bcbd22", "#1f77b4", "#7f7f7f"];

  let matrixKey = "similarity";
  let cellSize = 1;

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
    return value === null || value === undefined ? "–" : (value * 100).toFixed(1) + " %";
  }

  function colourOf(value) {
    if (value === null) return MISSING;
    const scaled = Math.min(Math.max(value, 0), 1) * (RAMP.length - 1);
    const low = Math.min(Math.floor(scaled), RAMP.length - 2);
    const t = scaled - low;
    return RAMP[low].map((c, k) => Math.round(c + (RAMP[low + 1][k] - c) * t));
  }

  function resultsOf(primary, secondary) {
    return encodeURIComponent(programs[primary].name + " vs " + programs[secondary].name + data.results);
  }

  // ---- Summary ------------------------------------------------------------

  function summary() {
    const section = element("section", { id: "summary" });
    section.append(element("h1", { text: "Batch overview" }));
    section.append(element("p", { className: "muted", text:
      `${n} programs, ${data.pairs} of ${data.cells} ordered pairs diffed, ` +
      `${data.clusters.length} clusters (average linkage, joined while the average similarity ` +
      `is at least ${data.clusterSimilarity}) · ${data.version}` }));
    return section;
  }

  // ---- Matrix and dendrogram ----------------------------------------------

  const dendrogram = element("canvas", { id: "dendrogram", "aria-label": "dendrogram" });
  const matrix = element("canvas", { id: "matrix", "aria-label": "similarity matrix" });
  const info = element("div", { id: "cell-info", className: "muted", text: "Point at a cell; a click opens the pair's report." });

  // Names beside the rows once a row is tall enough to hold one.
  const LABEL_HEIGHT = 11;
  function labelWidth() {
    if (cellSize < LABEL_HEIGHT) return 0;
    const context = document.createElement("canvas").getContext("2d");
    context.font = "11px system-ui, sans-serif";
    return Math.min(220, Math.ceil(Math.max(...programs.map((p) => context.measureText(p.name).width))) + 8);
  }

  function fitCellSize() {
    const across = window.innerWidth - DENDROGRAM_WIDTH - 300;
    const down = window.innerHeight * 0.8;
    const room = Math.max(200, Math.min(across, down, 1000));
    return Math.max(1, Math.floor(room / Math.max(n, 1)));
  }

  function sizeCanvas(canvas, width, height) {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = width + "px";
    canvas.style.height = height + "px";
    const context = canvas.getContext("2d");
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    return context;
  }

  function cellValue(row, column) {
    const primary = order[row], secondary = order[column];
    return primary === secondary ? undefined : data[matrixKey][primary][secondary];
  }

  function drawMatrix() {
    const side = n * cellSize;
    const context = sizeCanvas(matrix, side, side);
    // One pixel per cell, scaled up without smoothing.
    const image = new ImageData(Math.max(n, 1), Math.max(n, 1));
    for (let row = 0; row < n; ++row) {
      for (let column = 0; column < n; ++column) {
        const value = cellValue(row, column);
        const colour = value === undefined ? DIAGONAL : colourOf(value);
        const offset = (row * n + column) * 4;
        image.data[offset] = colour[0];
        image.data[offset + 1] = colour[1];
        image.data[offset + 2] = colour[2];
        image.data[offset + 3] = 255;
      }
    }
    const pixels = document.createElement("canvas");
    pixels.width = image.width;
    pixels.height = image.height;
    pixels.getContext("2d").putImageData(image, 0, 0);
    context.imageSmoothingEnabled = false;
    context.drawImage(pixels, 0, 0, side, side);
    // The clusters as boxes on the diagonal.
    context.lineWidth = Math.min(2, Math.max(1, cellSize / 4));
    data.clusters.forEach((members, index) => {
      if (members.length < 2) return;
      const first = position[members[0]];
      context.strokeStyle = CLUSTER_COLOURS[index % CLUSTER_COLOURS.length];
      context.strokeRect(first * cellSize, first * cellSize, members.length * cellSize,
        members.length * cellSize);
    });
    matrix.dataset.cells = String(n * n);
    matrix.dataset.cellSize = String(cellSize);
  }

  function drawDendrogram() {
    const height = n * cellSize;
    const labels = labelWidth();
    const context = sizeCanvas(dendrogram, DENDROGRAM_WIDTH + labels, height);
    if (labels > 0) {
      context.fillStyle = "#1d2329";
      context.font = "11px system-ui, sans-serif";
      context.textAlign = "right";
      context.textBaseline = "middle";
      order.forEach((program, row) => {
        context.fillText(programs[program].name, DENDROGRAM_WIDTH + labels - 4, (row + 0.5) * cellSize, labels - 8);
      });
    }
    const x = (similarity) => DENDROGRAM_WIDTH - 4 - (1 - similarity) * (DENDROGRAM_WIDTH - 12);
    // Node n + k is merge k; leaves sit beside their matrix rows.
    const nodeY = new Array(n + data.dendrogram.length);
    const nodeX = new Array(n + data.dendrogram.length);
    for (let leaf = 0; leaf < n; ++leaf) {
      nodeY[leaf] = (position[leaf] + 0.5) * cellSize;
      nodeX[leaf] = DENDROGRAM_WIDTH - 1;
    }
    context.strokeStyle = "#44505c";
    context.lineWidth = 1;
    context.beginPath();
    data.dendrogram.forEach((merge, k) => {
      const at = x(Math.max(merge.similarity, 0));
      const top = nodeY[merge.left], bottom = nodeY[merge.right];
      context.moveTo(nodeX[merge.left], top);
      context.lineTo(at, top);
      context.lineTo(at, bottom);
      context.lineTo(nodeX[merge.right], bottom);
      nodeY[n + k] = (top + bottom) / 2;
      nodeX[n + k] = at;
    });
    context.stroke();
    context.strokeStyle = "#c62828";
    context.setLineDash([4, 3]);
    context.beginPath();
    context.moveTo(x(data.clusterSimilarity), 0);
    context.lineTo(x(data.clusterSimilarity), height);
    context.stroke();
  }

  function cellAt(event) {
    const bounds = matrix.getBoundingClientRect();
    const column = Math.floor((event.clientX - bounds.left) / cellSize);
    const row = Math.floor((event.clientY - bounds.top) / cellSize);
    if (row < 0 || column < 0 || row >= n || column >= n) return null;
    return { primary: order[row], secondary: order[column] };
  }

  function showCell(cell) {
    info.replaceChildren();
    if (!cell || cell.primary === cell.secondary) {
      info.textContent = cell ? programs[cell.primary].name : "";
      return;
    }
    const similarity = data.similarity[cell.primary][cell.secondary];
    const matched = data.functionsMatched[cell.primary][cell.secondary];
    const pair = programs[cell.primary].name + " vs " + programs[cell.secondary].name;
    if (similarity === null) {
      info.textContent = pair + ": no result";
      return;
    }
    info.append(element("a", { href: resultsOf(cell.primary, cell.secondary), text: pair }),
      element("span", { text: ` · similarity ${percent(similarity)} · functions matched ${percent(matched)}` }));
  }

  function openCell(event) {
    if (event.button !== 0 && event.button !== 1) return;
    const cell = cellAt(event);
    if (!cell || cell.primary === cell.secondary ||
        data.similarity[cell.primary][cell.secondary] === null) return;
    const target = resultsOf(cell.primary, cell.secondary);
    if (event.ctrlKey || event.metaKey || event.button === 1) window.open(target, "_blank");
    else window.location.assign(target);
  }

  function drawAll() {
    drawMatrix();
    drawDendrogram();
  }

  function matrixSection() {
    const section = element("section", { id: "matrix-section" });
    section.append(element("h2", { text: "Similarity matrix" }));
    const which = element("select", { id: "matrix-kind", "aria-label": "matrix" }, [
      element("option", { value: "similarity", text: "similarity" }),
      element("option", { value: "functionsMatched", text: "functions matched" })]);
    which.addEventListener("change", () => { matrixKey = which.value; drawMatrix(); });
    const size = element("select", { id: "cell-size", "aria-label": "cell size" },
      [element("option", { value: "0", text: "fit" })].concat(
        [2, 4, 8, 16, 24].map((pixels) => element("option", { value: String(pixels), text: pixels + " px" }))));
    size.addEventListener("change", () => {
      cellSize = Number(size.value) || fitCellSize();
      drawAll();
    });
    const legend = element("canvas", { id: "legend", "aria-hidden": "true" });
    const context = sizeCanvas(legend, 160, 12);
    for (let x = 0; x < 160; ++x) {
      context.fillStyle = `rgb(${colourOf(x / 159).join(",")})`;
      context.fillRect(x, 0, 1, 12);
    }
    section.append(element("div", { className: "controls" }, [
      element("label", {}, ["Cells ", which]), element("label", {}, ["Size ", size]),
      element("span", { className: "legend" }, ["0 ", legend, " 1"])]));
    section.append(info);
    section.append(element("div", { className: "plot" }, [dendrogram, matrix]));
    matrix.addEventListener("mousemove", (event) => showCell(cellAt(event)));
    matrix.addEventListener("click", openCell);
    matrix.addEventListener("auxclick", openCell);
    return section;
  }

  // ---- Clusters and programs ------------------------------------------------

  function clustersSection() {
    const section = element("section", { id: "clusters" });
    section.append(element("h2", { text: `Clusters (${data.clusters.length})` }));
    const list = element("ol");
    data.clusters.forEach((members, index) => {
      const swatch = element("span", { className: "swatch" });
      swatch.style.background = members.length > 1 ? CLUSTER_COLOURS[index % CLUSTER_COLOURS.length] : "transparent";
      list.append(element("li", {}, [swatch,
        element("span", { text: members.map((program) => programs[program].name).join(", ") })]));
    });
    section.append(list);
    return section;
  }

  function programsSection() {
    const section = element("section", { id: "programs" });
    section.append(element("h2", { text: "Programs" }));
    section.append(element("p", { className: "muted", text:
      "Shared: the functions matched identically in more than half of the program's pairs " +
      "(as primary), usually common library code." }));
    const body = element("tbody");
    for (const program of order) {
      const entry = programs[program];
      const closest = entry.closest === null ? element("td", { text: "–" }) : element("td", {}, [
        element("a", { href: resultsOf(program, programs.findIndex((p) => p.name === entry.closest.name)),
          text: entry.closest.name }),
        element("span", { className: "muted", text: " " + percent(entry.closest.similarity) })]);
      const shared = element("td");
      if (entry.shared.length === 0) {
        shared.textContent = "0";
      } else {
        const details = element("details", {}, [element("summary", { text: String(entry.shared.length) })]);
        const shown = entry.shared.slice(0, 200);
        details.append(element("div", { className: "mono shared", text: shown.map((f) =>
          `${f.address} ${f.name} (${f.pairs})`).join("\n") + (entry.shared.length > shown.length
          ? `\n… and ${entry.shared.length - shown.length} more in batch.json` : "") }));
        shared.append(details);
      }
      body.append(element("tr", {}, [element("td", { text: entry.name }),
        element("td", { className: "number", text: String(entry.cluster + 1) }),
        element("td", { className: "number", text: String(entry.functions) }), closest, shared]));
    }
    section.append(element("table", { className: "figures" }, [element("thead", {}, [element("tr", {},
      ["Program", "Cluster", "Functions", "Closest", "Shared"].map((head) => element("th", { text: head })))]), body]));
    return section;
  }

  const main = document.getElementById("overview");
  main.append(summary(), matrixSection(), clustersSection(), programsSection());
  cellSize = fitCellSize();
  drawAll();
  // For tests: where a cell is and which colour it has.
  window.velmoraOverview = {
    cellSize: () => cellSize, position: (program) => position[program],
    colourOf: (value) => colourOf(value),
  };
  document.documentElement.dataset.ready = "true";
})();
