// The Graph view: the relationship graph the server builds from saved evidence and review
// records, laid out here, drawn as SVG, with its detail panel, and kept fresh from the
// synchronisation loop.

import { dateTime, decisionLabel, formatNumber } from "./format.mjs";
import { $, actionButton, append, delegate, empty, node, setText, show } from "./dom.mjs";
import { account, signedIn } from "./session-store.mjs";
import { workspace } from "./workflow-store.mjs";
import { syncRoom } from "./collaboration-store.mjs";
import { copy } from "./ui.mjs";
import { api, deadline, report } from "./api.mjs";
import { collaborationStopHooks, requestSync, syncAppliedHooks } from "./sync.mjs";
import {
  attachIndicatorToChat,
  focusIndicator,
  markRemoteRevision,
  selectWorkflow,
  setView,
  signOutHooks,
  viewLoaders,
} from "./router.mjs";

// The graph view's state: the loaded graph, its layout and camera, the selection and the
// loads and revision probes in flight.
const graph = {
  data: null,
  nodeMap: null,
  edgeMap: null,
  positions: new Map(),
  request: 0,
  controller: null,
  selected: null,
  selectedEdge: null,
  camera: { x: 0, y: 0, w: 1000, h: 650 },
  visibleNodes: [],
  visibleEdges: [],
  scope: null,
  query: "",
  focusConnections: null,
  drag: null,
  dirty: false,
  revisionBaseline: null,
  revisionProbeAt: 0,
  revisionController: null,
};

function resetGraph() {
  if (graph.controller) graph.controller.abort();
  if (graph.revisionController) graph.revisionController.abort();
  graph.request += 1;
  graph.controller = null;
  graph.revisionController = null;
  graph.data = null;
  graph.nodeMap = null;
  graph.edgeMap = null;
  graph.positions = new Map();
  graph.selected = null;
  graph.selectedEdge = null;
  graph.focusConnections = null;
  graph.scope = null;
  graph.query = "";
  graph.drag = null;
  graph.dirty = false;
  graph.revisionBaseline = null;
  graph.revisionProbeAt = 0;
}

const SVG_NS = "http://www.w3.org/2000/svg";
const GRAPH_KINDS = { ioc: "Indicator", source: "Source", workflow: "Workflow", member: "Person", host: "Derived host" };
const EDGE_LABELS = {
  in_workflow: "Included in workflow",
  observed_in: "Observed in source",
  source_of: "Source for workflow",
  reviewed_by: "Reviewed by",
  verified_by: "Independently verified by",
  url_host: "Host parsed from URL",
  email_domain: "Domain parsed from email",
};
const GRAPH_COLUMNS = { workflow: 90, source: 300, ioc: 580, host: 850, member: 1050 };
const GRAPH_MAX_NODES = 500;
const GRAPH_MAX_EDGES = 1500;
const GRAPH_TIMEOUT_MS = 15000;
const GRAPH_PROBE_EVERY_MS = 2000;
const GRAPH_PROBE_TIMEOUT_MS = 12000;
const GRAPH_OCCURRENCES_SHOWN = 30;
const GRAPH_CONNECTIONS_SHOWN = 40;
const GRAPH_DEFAULT_NOTICE = "Relationships use saved evidence and review records; they are not external enrichment.";

function svg(tag, attributes = {}) {
  const element = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  return element;
}

function edgeLabel(edge) {
  return EDGE_LABELS[edge.kind] || edge.label || edge.kind || "";
}

// An edge's accessible name: its relationship, then the entities at its ends, so that the many
// edges of one relationship are told apart.
function edgeName(edge, label) {
  const end = (id) => {
    const item = graphNodeById(id);
    return item ? item.label : "entity";
  };
  return `${label}: ${end(edge.source)} → ${end(edge.target)}`;
}

function graphNodeById(id) {
  return graph.nodeMap ? graph.nodeMap.get(id) : null;
}

// The indicator of the selected node, which the synchronisation reports in this view.
export function graphSelectedIndicator() {
  const selected = graph.selected ? graphNodeById(graph.selected) : null;
  return selected && selected.kind === "ioc" ? selected.indicator_id || null : null;
}

// Pairs further apart than this are skipped by the repulsion.
const GRAPH_REPULSION_REACH2 = 60000;
// A grid cell is wider than the reach, so every pair within it lies in the same or an
// adjacent cell; a widely spread map gets larger cells to keep the grid at most 64 × 64.
const GRAPH_CELL = 250;
const GRAPH_GRID_SIDE = 64;

// Moves each node by its neighbours' repulsion within reach, nodes `order[from..to)` against
// those of `order[from2..to2)` (the same range for the pairs within one cell).
function graphRepel(xs, ys, mx, my, order, from, to, from2, to2) {
  for (let a = from; a < to; a += 1) {
    const i = order[a];
    const xi = xs[i];
    const yi = ys[i];
    let fx = 0;
    let fy = 0;
    for (let b = from === from2 ? a + 1 : from2; b < to2; b += 1) {
      const j = order[b];
      const dx = xi - xs[j] || 0.25;
      const dy = yi - ys[j] || 0.25;
      const square = dx * dx + dy * dy;
      if (square > GRAPH_REPULSION_REACH2) continue;
      const d2 = square < 90 ? 90 : square;
      const push = 1700 / d2;
      const strength = (push < 3 ? push : 3) / Math.sqrt(square);
      fx += dx * strength;
      fy += dy * strength;
      mx[j] -= dx * strength;
      my[j] -= dy * strength;
    }
    mx[i] += fx;
    my[i] += fy;
  }
}

// The start positions by kind column, then a bounded relaxation: repulsion between nearby
// pairs, attraction along edges, and at most 6 units a step on each axis. The pairs within
// reach are found through a grid of cells sorted each step, instead of trying all 124,750
// pairs of 500 nodes: the layout runs once per load, mostly before the script engine has
// optimised it, so every pair tried costs.
function graphPositions(data, reuse) {
  const nodes = data.nodes;
  const count = nodes.length;
  const xs = new Float64Array(count);
  const ys = new Float64Array(count);
  const index = new Map();
  const perKind = new Map();
  nodes.forEach((item, i) => {
    const n = perKind.get(item.kind) || 0;
    perKind.set(item.kind, n + 1);
    const old = reuse ? reuse.get(item.id) : null;
    if (old) {
      xs[i] = old.x;
      ys[i] = old.y;
    } else {
      const column = GRAPH_COLUMNS[item.kind] === undefined ? 580 : GRAPH_COLUMNS[item.kind];
      xs[i] = column + 70 * Math.sin(2.4 * n);
      ys[i] = 80 + 48 * (n % 15) + 13 * Math.floor(n / 15);
    }
    index.set(item.id, i);
  });
  const links = [];
  for (const edge of data.edges) {
    const a = index.get(edge.source);
    const b = index.get(edge.target);
    if (a !== undefined && b !== undefined) links.push(a, b);
  }
  const mx = new Float64Array(count);
  const my = new Float64Array(count);
  const cellOf = new Int32Array(count);
  const order = new Int32Array(count);
  const starts = new Int32Array(GRAPH_GRID_SIDE * GRAPH_GRID_SIDE + 1);
  for (let step = 0; step < 24; step += 1) {
    mx.fill(0);
    my.fill(0);
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < count; i += 1) {
      if (xs[i] < minX) minX = xs[i];
      if (xs[i] > maxX) maxX = xs[i];
      if (ys[i] < minY) minY = ys[i];
      if (ys[i] > maxY) maxY = ys[i];
    }
    const cell = Math.max(GRAPH_CELL, (maxX - minX) / (GRAPH_GRID_SIDE - 1), (maxY - minY) / (GRAPH_GRID_SIDE - 1));
    const columns = Math.min(GRAPH_GRID_SIDE, Math.floor((maxX - minX) / cell) + 1);
    const rows = Math.min(GRAPH_GRID_SIDE, Math.floor((maxY - minY) / cell) + 1);
    const cells = columns * rows;
    starts.fill(0, 0, cells + 1);
    for (let i = 0; i < count; i += 1) {
      const cx = Math.min(columns - 1, Math.floor((xs[i] - minX) / cell));
      const cy = Math.min(rows - 1, Math.floor((ys[i] - minY) / cell));
      cellOf[i] = cy * columns + cx;
      starts[cellOf[i] + 1] += 1;
    }
    for (let c = 0; c < cells; c += 1) starts[c + 1] += starts[c];
    const fill = starts.slice(0, cells);
    for (let i = 0; i < count; i += 1) order[fill[cellOf[i]]++] = i;
    for (let cy = 0; cy < rows; cy += 1) {
      for (let cx = 0; cx < columns; cx += 1) {
        const c = cy * columns + cx;
        const from = starts[c];
        const to = starts[c + 1];
        if (from === to) continue;
        graphRepel(xs, ys, mx, my, order, from, to, from, to);
        // Each pair of adjacent cells once: the next cell on this row and three on the next.
        if (cx + 1 < columns) graphRepel(xs, ys, mx, my, order, from, to, starts[c + 1], starts[c + 2]);
        if (cy + 1 < rows) {
          const below = c + columns;
          const left = cx > 0 ? below - 1 : below;
          const right = cx + 1 < columns ? below + 1 : below;
          graphRepel(xs, ys, mx, my, order, from, to, starts[left], starts[right + 1]);
        }
      }
    }
    for (let k = 0; k < links.length; k += 2) {
      const s = links[k];
      const t = links[k + 1];
      const vx = xs[t] - xs[s];
      const vy = ys[t] - ys[s];
      const distance = Math.sqrt(vx * vx + vy * vy) || 1;
      const force = Math.min(1.8, Math.max(-1, (distance - 150) * 0.004)) / distance;
      mx[s] += vx * force;
      my[s] += vy * force;
      mx[t] -= vx * force;
      my[t] -= vy * force;
    }
    for (let i = 0; i < count; i += 1) {
      xs[i] += Math.min(6, Math.max(-6, mx[i]));
      ys[i] += Math.min(6, Math.max(-6, my[i]));
    }
  }
  const positions = new Map();
  nodes.forEach((item, i) => positions.set(item.id, { x: xs[i], y: ys[i] }));
  return positions;
}
function graphNeedsRevisionProbe() {
  return Boolean(graph.data && graph.scope && graph.scope.startsWith("team|") && syncRoom().workflowId);
}

function workflowFingerprint(list) {
  const pairs = ((list && list.workflows) || []).map((w) => [w.id, w.revision]);
  pairs.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  return JSON.stringify(pairs);
}

async function loadGraph(reset = false, quiet = false, revisionBaseline) {
  if (!signedIn() || !workspace.currentId) return;
  const generation = ++graph.request;
  const workflow = $("graph-scope").value === "team" ? null : workspace.currentId;
  const search = quiet ? graph.query || "" : $("graph-search").value.trim();
  if (graph.revisionController) graph.revisionController.abort();
  if (graph.controller) graph.controller.abort();
  graph.dirty = false;
  const request = deadline(GRAPH_TIMEOUT_MS);
  graph.controller = request.controller;
  $("graph-refresh").disabled = true;
  setText("graph-summary", "Loading saved relationships…");
  const token = account.token;
  try {
    let baseline = revisionBaseline;
    if (baseline === undefined && !workflow && syncRoom().workflowId) {
      baseline = workflowFingerprint(await api("/api/workflows", { quiet: true, signal: request.signal }));
    }
    const query = new URLSearchParams({ limit: "250" });
    if (workflow) query.set("workflow_id", workflow);
    if (search) query.set("q", search);
    const answer = await api(`/api/graph?${query}`, { quiet, signal: request.signal });
    if (generation !== graph.request || account.token !== token) return;
    const data = Object.assign({}, answer, {
      nodes: (Array.isArray(answer.nodes) ? answer.nodes : []).slice(0, GRAPH_MAX_NODES),
      edges: (Array.isArray(answer.edges) ? answer.edges : []).slice(0, GRAPH_MAX_EDGES),
    });
    const scope = `${workflow || "team"}|${search}`;
    const sameScope = scope === graph.scope;
    graph.positions = graphPositions(data, sameScope ? graph.positions : null);
    graph.scope = scope;
    graph.query = search;
    graph.data = data;
    graph.nodeMap = new Map(data.nodes.map((item) => [item.id, item]));
    graph.edgeMap = new Map(data.edges.map((edge) => [edge.id, edge]));
    graph.revisionBaseline = baseline === undefined ? null : baseline;
    if (graph.selected && !graph.nodeMap.has(graph.selected)) graph.selected = null;
    if (graph.selectedEdge && !graph.edgeMap.has(graph.selectedEdge)) graph.selectedEdge = null;
    if (!sameScope || (graph.focusConnections && !graph.nodeMap.has(graph.focusConnections))) graph.focusConnections = null;
    renderGraph(reset || !sameScope);
    renderGraphDetail();
    let notice = typeof data.notice === "string" && data.notice ? data.notice : GRAPH_DEFAULT_NOTICE;
    if (data.truncated) {
      const t = data.truncation || {};
      notice += ` Limited view: ${formatNumber(t.omitted_iocs || 0)} indicators and ${formatNumber(t.omitted_edges || 0)} edges omitted; ${formatNumber(t.workflows_not_scanned || 0)} workflows not scanned.`;
      if (t.response_bytes_limited) notice += " The graph reached the response size limit; some evidence connections are omitted.";
      notice += " Choose a workflow or narrow the search to inspect a smaller set.";
    }
    setText("graph-notice", notice);
    if (workflow && data.workflow_id === workspace.currentId) markRemoteRevision(data.workflow_revision);
  } catch (error) {
    if (generation !== graph.request || account.token !== token) return;
    graph.dirty = true;
    if (request.timedOut()) {
      setText("graph-summary", "Graph request timed out. Refresh to retry.");
    } else {
      setText("graph-summary", "Graph could not be refreshed.");
      if (!quiet) report(error);
    }
  } finally {
    request.clear();
    if (generation === graph.request) {
      graph.controller = null;
      $("graph-refresh").disabled = false;
    }
  }
}

function shownGraph() {
  const data = graph.data;
  const kind = $("graph-kind").value;
  const relation = $("graph-edge").value;
  let edges = relation ? data.edges.filter((edge) => edge.kind === relation) : data.edges;
  let shown;
  if (kind || graph.focusConnections) {
    const seeds = new Set();
    if (graph.focusConnections) seeds.add(graph.focusConnections);
    else for (const item of data.nodes) if (item.kind === kind) seeds.add(item.id);
    shown = new Set(seeds);
    for (const edge of edges) {
      if (seeds.has(edge.source) || seeds.has(edge.target)) {
        shown.add(edge.source);
        shown.add(edge.target);
      }
    }
    if (relation) {
      const touching = new Set();
      for (const edge of edges) {
        if (shown.has(edge.source) && shown.has(edge.target)) {
          touching.add(edge.source);
          touching.add(edge.target);
        }
      }
      shown = touching;
    }
  } else if (relation) {
    shown = new Set();
    for (const edge of edges) {
      shown.add(edge.source);
      shown.add(edge.target);
    }
  } else {
    shown = new Set(data.nodes.map((item) => item.id));
  }
  edges = edges.filter((edge) => shown.has(edge.source) && shown.has(edge.target) && graph.positions.has(edge.source) && graph.positions.has(edge.target));
  const nodes = data.nodes.filter((item) => shown.has(item.id) && graph.positions.has(item.id));
  return { nodes, edges };
}

function graphShape(item) {
  switch (item.kind) {
    case "source":
      return svg("rect", { x: -9, y: -8, width: 18, height: 16, rx: 2 });
    case "workflow":
      return svg("polygon", { points: "-13,0 -7,-11 7,-11 13,0 7,11 -7,11" });
    case "host":
      return svg("polygon", { points: "0,-10 10,0 0,10 -10,0" });
    case "member":
      return svg("circle", { r: 10 });
    default:
      return svg("circle", { r: 8 });
  }
}

function graphLabel(text) {
  const value = String(text || "");
  return value.length > 37 ? value.slice(0, 34) + "…" : value;
}

function renderGraph(fit = false) {
  const holder = $("graph-svg");
  // The canvas's shape is read before the new drawing is added, so that reading it does not
  // make the browser lay out hundreds of new elements at once and then again for the frame.
  const aspect = fit ? graphAspect() : 0;
  while (holder.firstChild) holder.firstChild.remove();
  if (!graph.data) {
    graph.visibleNodes = [];
    graph.visibleEdges = [];
    show("graph-empty", false);
    return;
  }
  const { nodes, edges } = shownGraph();
  graph.visibleNodes = nodes;
  graph.visibleEdges = edges;
  const neighbours = new Set();
  const selected = graph.selected;
  if (selected) {
    neighbours.add(selected);
    for (const edge of edges) {
      if (edge.source === selected) neighbours.add(edge.target);
      if (edge.target === selected) neighbours.add(edge.source);
    }
  }
  // Each line and node is a copy of one prepared element of its kind: copying is much cheaper
  // than making and dressing each of up to 2,000 elements one attribute at a time.
  const edgeLayer = svg("g", { class: "graph-edges" });
  const lineModel = svg("line", { tabindex: 0, role: "button", class: "graph-edge" });
  lineModel.append(svg("title"));
  for (const edge of edges) {
    const from = graph.positions.get(edge.source);
    const to = graph.positions.get(edge.target);
    const label = edgeLabel(edge);
    const line = lineModel.cloneNode(true);
    line.setAttribute("x1", from.x);
    line.setAttribute("y1", from.y);
    line.setAttribute("x2", to.x);
    line.setAttribute("y2", to.y);
    if (edge.id === graph.selectedEdge) line.classList.add("selected");
    else if (selected && (edge.source === selected || edge.target === selected)) line.classList.add("neighbour");
    else if (selected) line.classList.add("dimmed");
    line.setAttribute("aria-label", edgeName(edge, label));
    line.dataset.edge = edge.id;
    line.firstChild.textContent = `${label} · select for evidence`;
    edgeLayer.append(line);
  }
  const nodeLayer = svg("g", { class: "graph-nodes" });
  const labels = $("graph-labels").checked;
  // The drawn labels are a layer of their own above the nodes, so that a node's content is its
  // title alone and its accessible name is not held against a label cut short; a click on a
  // label still selects its node.
  const labelLayer = svg("g", { class: "graph-labels", "aria-hidden": "true" });
  const labelModel = svg("text", { class: "graph-label" });
  const nodeModels = new Map();
  for (const item of nodes) {
    const at = graph.positions.get(item.id);
    const kind = GRAPH_KINDS[item.kind] ? item.kind : "other";
    let model = nodeModels.get(kind);
    if (!model) {
      model = svg("g", { tabindex: 0, role: "button", class: `graph-node kind-${kind}` });
      model.append(svg("title"), graphShape(item));
      nodeModels.set(kind, model);
    }
    const group = model.cloneNode(true);
    group.setAttribute("transform", `translate(${at.x.toFixed(2)} ${at.y.toFixed(2)})`);
    if (item.state) group.classList.add(`state-${item.state}`);
    if (item.id === selected || item.id === graph.focusConnections) group.classList.add("selected");
    if (selected && !neighbours.has(item.id)) group.classList.add("dimmed");
    group.dataset.node = item.id;
    const kindLabel = GRAPH_KINDS[item.kind] || item.kind || "";
    const decided = item.state ? ` · ${decisionLabel(item.state)}` : "";
    // The name holds all that the tooltip says, so that what is read matches what is shown.
    group.setAttribute("aria-label", `${item.label} (${kindLabel}${decided})`);
    group.firstChild.textContent = `${item.label}\n${kindLabel}${decided}`;
    nodeLayer.append(group);
    if (labels) {
      const text = labelModel.cloneNode(false);
      text.setAttribute("x", (at.x + 14).toFixed(2));
      text.setAttribute("y", (at.y + 4).toFixed(2));
      text.dataset.labelFor = item.id;
      if (group.classList.contains("selected")) text.classList.add("selected");
      if (group.classList.contains("dimmed")) text.classList.add("dimmed");
      text.textContent = graphLabel(item.label);
      labelLayer.append(text);
    }
  }
  holder.append(edgeLayer, nodeLayer, labelLayer);
  show("graph-empty", nodes.length === 0);
  const counts = graph.data.counts || {};
  setText(
    "graph-summary",
    `${formatNumber(nodes.length)} entities · ${formatNumber(edges.length)} relationships · ${formatNumber(counts.shown_iocs || 0)} of ${formatNumber(counts.matched_iocs || 0)} matching indicators${graph.focusConnections ? " · selected neighborhood" : ""}`
  );
  if (fit) fitGraph(aspect);
  else applyGraphCamera();
}

function applyGraphCamera() {
  const c = graph.camera;
  $("graph-svg").setAttribute("viewBox", `${c.x} ${c.y} ${c.w} ${c.h}`);
}

function graphAspect() {
  const box = $("graph-svg").getBoundingClientRect();
  const aspect = box.width > 0 && box.height > 0 ? box.width / box.height : 1000 / 650;
  return Math.max(0.3, aspect);
}

function fitGraph(aspect = graphAspect()) {
  const nodes = graph.visibleNodes || [];
  if (!nodes.length) {
    graph.camera = { x: 0, y: 0, w: 1000, h: 650 };
    applyGraphCamera();
    return;
  }
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const item of nodes) {
    const at = graph.positions.get(item.id);
    minX = Math.min(minX, at.x);
    minY = Math.min(minY, at.y);
    maxX = Math.max(maxX, at.x);
    maxY = Math.max(maxY, at.y);
  }
  const x = minX - 45;
  const y = minY - 45;
  const w = Math.max(300, maxX - x + 160);
  const h = Math.max(230, maxY - y + 80);
  const camera = { x, y, w, h };
  if (w / h < aspect) {
    const wider = h * aspect;
    camera.x = x - (wider - w) / 2;
    camera.w = wider;
  } else {
    const taller = w / aspect;
    camera.y = y - (taller - h) / 2;
    camera.h = taller;
  }
  graph.camera = camera;
  applyGraphCamera();
}

function zoomGraph(factor, fx = 0.5, fy = 0.5) {
  const c = graph.camera;
  const px = Math.min(1, Math.max(0, fx));
  const py = Math.min(1, Math.max(0, fy));
  const width = Math.min(20000, Math.max(120, c.w * factor));
  const ratio = width / c.w;
  const height = c.h * ratio;
  graph.camera = { x: c.x + px * (c.w - width), y: c.y + py * (c.h - height), w: width, h: height };
  applyGraphCamera();
}

function selectGraphNode(id) {
  graph.selected = id;
  graph.selectedEdge = null;
  renderGraph();
  renderGraphDetail();
  requestSync();
}

function selectGraphEdge(id) {
  graph.selectedEdge = id;
  graph.selected = null;
  renderGraph();
  renderGraphDetail();
}

function clearGraphSelection() {
  if (!graph.selected && !graph.selectedEdge) return;
  graph.selected = null;
  graph.selectedEdge = null;
  renderGraph();
  renderGraphDetail();
  requestSync();
}

// The workflow an indicator node opens in: its own, else the selected one when it holds the
// indicator, else the first that does.
function graphNodeWorkflow(item) {
  if (item.workflow_id) return item.workflow_id;
  const listed = (item.details && Array.isArray(item.details.workflow_ids) && item.details.workflow_ids) || [];
  if (workspace.currentId && listed.includes(workspace.currentId)) return workspace.currentId;
  return listed[0] || null;
}

async function revealInWorkflow(workflow, indicatorId) {
  if (workspace.currentId !== workflow || !workspace.detail) {
    const loaded = await selectWorkflow(workflow);
    if (!loaded) return false;
  }
  setView("review");
  focusIndicator(indicatorId, true);
  return true;
}

function graphJson(value) {
  return node("pre", JSON.stringify(value === undefined ? null : value, null, 2), "code");
}

function renderGraphDetail() {
  const holder = $("graph-detail");
  const fragment = document.createDocumentFragment();
  const data = graph.data;
  const edge = graph.selectedEdge && graph.edgeMap ? graph.edgeMap.get(graph.selectedEdge) : null;
  const item = graph.selected ? graphNodeById(graph.selected) : null;
  if (!data) {
    fragment.append(node("p", "Load a graph to inspect its evidence.", "muted"));
  } else if (edge) {
    const from = graphNodeById(edge.source);
    const to = graphNodeById(edge.target);
    fragment.append(
      node("h4", edgeLabel(edge)),
      node("p", `${from ? from.label : edge.source} → ${to ? to.label : edge.target}`, "mono-small"),
      node("h5", "Recorded evidence"),
      graphJson(edge.evidence)
    );
    if (edge.kind === "url_host" || edge.kind === "email_domain") {
      fragment.append(
        node("p", "This host/domain is parsed from the source value. It is not a DNS lookup or proof of infrastructure ownership.", "help")
      );
    }
  } else if (!item) {
    fragment.append(
      node("p", "Select an entity or an edge. Lines represent recorded evidence, review attribution, or a labeled parsed component.", "muted")
    );
  } else {
    const details = item.details && typeof item.details === "object" ? item.details : {};
    fragment.append(node("p", GRAPH_KINDS[item.kind] || item.kind || "", "graph-detail-kind"), node("h4", item.label, "graph-detail-label"));
    // The entity's controls, with the entity they act on and the workflow its review opens in.
    const actions = node("div", null, "row-buttons graph-node-actions");
    actions.dataset.node = item.id;
    actions.append(actionButton("Copy value", "graph-copy"));
    actions.append(actionButton(graph.focusConnections === item.id ? "Show all" : "Focus connections", "graph-focus"));
    const workflow = item.kind === "ioc" && item.indicator_id ? graphNodeWorkflow(item) : null;
    if (workflow) {
      actions.dataset.workflow = workflow;
      actions.append(actionButton("Open review", "graph-open-review"));
      actions.append(actionButton("Discuss IOC", "graph-discuss"));
    }
    fragment.append(actions);
    if (item.kind === "host") {
      fragment.append(
        node("p", "Derived from a URL or email. This is a parsed relationship, not external enrichment or an ownership claim.", "help")
      );
    }
    const decisions = Array.isArray(details.decisions) ? details.decisions : [];
    const occurrences = Array.isArray(details.occurrences) ? details.occurrences : [];
    for (const decision of decisions) {
      const box = node("div", null, "graph-decision");
      append(
        box,
        node("p", `${decisionLabel(decision.state)} · ${decision.workflow_id}`, `state-${decision.state || "none"}`),
        node("p", `Reviewed by ${decision.actor_name || "unattributed"} · ${dateTime(decision.updated_at)}`, "muted"),
        decision.reason ? node("p", decision.reason) : null,
        decision.verifier_id || decision.verifier_name
          ? node(
              "p",
              `Verified by ${decision.verifier_name || String(decision.verifier_id).slice(0, 12)} · ${dateTime(decision.verified_at)}`,
              "muted"
            )
          : null
      );
      fragment.append(box);
    }
    if (occurrences.length) {
      const total = typeof details.occurrence_count === "number" ? details.occurrence_count : occurrences.length;
      fragment.append(node("h5", `Source evidence · ${formatNumber(total)} occurrences`));
      for (const occurrence of occurrences.slice(0, GRAPH_OCCURRENCES_SHOWN)) {
        const box = node("div", null, "observation");
        const raw = node("details", null, "collapsible");
        append(
          raw,
          node("summary", "Source digest and raw match"),
          node("p", `SHA-256 ${occurrence.source_sha256 || ""}`, "mono-small"),
          node("p", occurrence.raw || "", "mono-small")
        );
        append(
          box,
          node("p", occurrence.source_name || "", "observation-source"),
          node("p", `${occurrence.workflow_id || ""} · ${occurrence.location || ""}`, "muted mono-small"),
          node("p", occurrence.context || occurrence.raw || "", "observation-context"),
          raw
        );
        fragment.append(box);
      }
      if (occurrences.length > GRAPH_OCCURRENCES_SHOWN) {
        fragment.append(node("p", "Showing 30 occurrences. Open the workflow evidence panel for further review.", "help"));
      }
    }
    if (!decisions.length && !occurrences.length) {
      fragment.append(node("h5", "Saved metadata"), graphJson(details));
    }
    const connections = data.edges.filter((e) => e.source === item.id || e.target === item.id);
    fragment.append(node("h5", `Connections · ${formatNumber(connections.length)}`));
    const list = node("div", null, "graph-connections");
    for (const connection of connections.slice(0, GRAPH_CONNECTIONS_SHOWN)) {
      const other = graphNodeById(connection.source === item.id ? connection.target : connection.source);
      const choose = actionButton(`${edgeLabel(connection)}: ${other ? other.label : "entity"}`, "graph-connection", "small quiet");
      choose.dataset.edge = connection.id;
      list.append(choose);
    }
    fragment.append(list);
  }
  empty(holder).append(fragment);
}

function graphChangedFromSync(answer, room) {
  const data = graph.data;
  if (!data) return false;
  const scopeWorkflow = graph.scope ? graph.scope.slice(0, graph.scope.indexOf("|")) : "team";
  const scoped = scopeWorkflow !== "team";
  const loaded = scoped && data.workflow_id === scopeWorkflow && typeof data.workflow_revision === "number" ? data.workflow_revision : -1;
  if (scoped && room.workflowId === scopeWorkflow && typeof answer.workflow_revision === "number" && answer.workflow_revision > loaded) {
    return true;
  }
  const members = new Set();
  for (const item of data.nodes) if (item.kind === "member" && item.details && item.details.user_id) members.add(item.details.user_id);
  for (const event of Array.isArray(answer.activity) ? answer.activity : []) {
    const action = typeof event.action === "string" ? event.action : "";
    if (action === "user.change_role" || action === "user.revoke") {
      const user = event.details && event.details.user_id;
      if (user && members.has(user)) return true;
      continue;
    }
    if (!event.workflow_id || !/^(workflow|review|release)\./u.test(action)) continue;
    if (!scoped) return true;
    if (event.workflow_id === scopeWorkflow && typeof event.revision === "number" && event.revision > loaded) return true;
  }
  return false;
}

async function probeGraphRevisions() {
  const now = Date.now();
  if (!graph.data || graph.controller || graph.revisionController || now - graph.revisionProbeAt < GRAPH_PROBE_EVERY_MS) return;
  graph.revisionProbeAt = now;
  const request = deadline(GRAPH_PROBE_TIMEOUT_MS);
  graph.revisionController = request.controller;
  const token = account.token;
  const generation = graph.request;
  let fingerprint;
  try {
    fingerprint = workflowFingerprint(await api("/api/workflows", { quiet: true, signal: request.signal }));
  } catch (error) {
    if (account.token === token && generation === graph.request && graph.revisionController === request.controller) {
      setText(
        "graph-summary",
        request.timedOut()
          ? "Graph revision check timed out. The last loaded graph is still shown; Refresh retries now."
          : "Graph revision check failed. The last loaded graph is still shown; Refresh retries now."
      );
    }
    return;
  } finally {
    request.clear();
    if (graph.revisionController === request.controller) graph.revisionController = null;
  }
  if (account.token !== token || generation !== graph.request) return;
  if (fingerprint !== graph.revisionBaseline) {
    graph.dirty = true;
    await loadGraph(false, true, fingerprint);
  }
}

export function mountGraph() {
  collaborationStopHooks.push(resetGraph);
  syncAppliedHooks.push((answer, room) => {
    if (workspace.view !== "graph" || $("graph-view").hidden) return;
    if (graphChangedFromSync(answer, room)) graph.dirty = true;
    if (graph.dirty) {
      if (!graph.controller) loadGraph(false, true).catch(() => {});
    } else if (graphNeedsRevisionProbe()) {
      probeGraphRevisions().catch(() => {});
    }
  });
  viewLoaders.push((view) => {
    if (view === "graph") loadGraph(false, false).catch(() => {});
  });
  signOutHooks.push(() => {
    resetGraph();
    renderGraph();
    renderGraphDetail();
    setText("graph-summary", "Load a graph to inspect relationships.");
  });
  // The detail's controls act on the entity they name while the loaded graph holds it.
  const shownEntity = (handler) => (event, control) => {
    const actions = control.closest(".graph-node-actions");
    const item = graphNodeById(actions.dataset.node);
    if (item) handler(item, actions.dataset.workflow);
  };
  delegate($("graph-view"), {
    submit: {
      "#graph-search-form": (event) => {
        event.preventDefault();
        loadGraph(true).catch(() => {});
      },
    },
    change: {
      "#graph-scope": () => loadGraph(true).catch(() => {}),
      "#graph-kind, #graph-edge": () => {
        graph.focusConnections = null;
        renderGraph(true);
        renderGraphDetail();
      },
      "#graph-labels": () => renderGraph(),
    },
    click: {
      "#graph-refresh": () => loadGraph(false).catch(() => {}),
      "#graph-zoom-in": () => zoomGraph(0.8),
      "#graph-zoom-out": () => zoomGraph(1.25),
      "#graph-fit": () => fitGraph(),
      '#graph-detail [data-action="graph-copy"]': shownEntity((item) => copy(item.label, "Value copied.")),
      '#graph-detail [data-action="graph-focus"]': shownEntity((item) => {
        graph.focusConnections = graph.focusConnections === item.id ? null : item.id;
        renderGraph(true);
        renderGraphDetail();
      }),
      '#graph-detail [data-action="graph-open-review"]': shownEntity((item, workflow) => {
        revealInWorkflow(workflow, item.indicator_id).catch((error) => report(error));
      }),
      '#graph-detail [data-action="graph-discuss"]': shownEntity((item, workflow) => {
        revealInWorkflow(workflow, item.indicator_id)
          .then((shown) => {
            if (shown) attachIndicatorToChat(item.indicator_id);
          })
          .catch((error) => report(error));
      }),
      '#graph-detail [data-action="graph-connection"]': (event, choose) => selectGraphEdge(choose.dataset.edge),
    },
  });
  const area = $("graph-svg");
  const hit = (target) => {
    const element = target && target.closest ? target.closest("[data-node], [data-edge], [data-label-for]") : null;
    return element && area.contains(element) ? element : null;
  };
  const choose = (element) => {
    if (element.dataset.node) selectGraphNode(element.dataset.node);
    else if (element.dataset.labelFor) selectGraphNode(element.dataset.labelFor);
    else selectGraphEdge(element.dataset.edge);
  };
  area.addEventListener("click", (event) => {
    const element = hit(event.target);
    if (element) choose(element);
  });
  area.addEventListener("keydown", (event) => {
    const element = hit(event.target);
    if (element) {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        choose(element);
      }
      return;
    }
    if (event.target !== area) return;
    const c = graph.camera;
    const pans = { ArrowLeft: [-0.1, 0], ArrowRight: [0.1, 0], ArrowUp: [0, -0.1], ArrowDown: [0, 0.1] };
    if (event.key === "+" || event.key === "=") zoomGraph(0.8);
    else if (event.key === "-") zoomGraph(1.25);
    else if (event.key === "f") fitGraph();
    else if (pans[event.key]) {
      graph.camera = { ...c, x: c.x + pans[event.key][0] * c.w, y: c.y + pans[event.key][1] * c.h };
      applyGraphCamera();
    } else return;
    event.preventDefault();
  });
  area.addEventListener(
    "wheel",
    (event) => {
      event.preventDefault();
      const box = area.getBoundingClientRect();
      const fx = box.width ? (event.clientX - box.left) / box.width : 0.5;
      const fy = box.height ? (event.clientY - box.top) / box.height : 0.5;
      zoomGraph(event.deltaY > 0 ? 1.13 : 0.885, fx, fy);
    },
    { passive: false }
  );
  area.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || hit(event.target)) return;
    area.setPointerCapture(event.pointerId);
    graph.drag = { id: event.pointerId, x: event.clientX, y: event.clientY, moved: 0 };
  });
  area.addEventListener("pointermove", (event) => {
    const drag = graph.drag;
    if (!drag || drag.id !== event.pointerId) return;
    const box = area.getBoundingClientRect();
    const dx = event.clientX - drag.x;
    const dy = event.clientY - drag.y;
    drag.x = event.clientX;
    drag.y = event.clientY;
    drag.moved += Math.abs(dx) + Math.abs(dy);
    const c = graph.camera;
    const scale = box.width ? c.w / box.width : 1;
    graph.camera = { ...c, x: c.x - dx * scale, y: c.y - dy * scale };
    applyGraphCamera();
  });
  const release = (event) => {
    const drag = graph.drag;
    if (!drag || drag.id !== event.pointerId) return;
    graph.drag = null;
    if (area.hasPointerCapture(event.pointerId)) area.releasePointerCapture(event.pointerId);
    if (event.type === "pointerup" && drag.moved <= 3) clearGraphSelection();
  };
  area.addEventListener("pointerup", release);
  area.addEventListener("pointercancel", release);
}
