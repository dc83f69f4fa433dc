// The viewer of the page. The run writes one small script element per record
// below the page's body as it goes; each calls one of these seven, and once the
// page is read, the union of all steps is laid out once, so nothing moves from
// step to step, and every step only hides, shows or restyles what is drawn.
"use strict";

const run = { program: "", steps: 0, events: [], looks: [], texts: [], lines: [], linesCut: null,
              end: null, sources: new Map(), sourcesCut: false };

// The program's name.
function P(name) { run.program = name; }
// Step n begins with an allocation or a release of a block, made at a line
// of the program's own code, "car.hpp:21", or "" where none is known.
function E(n, what, number, size, where) { run.events[n] = { what, number, size, where: where || "" }; run.steps = n; }
// The text of one of the program's files, null where it could not be read;
// whether it was cut short, and whether it is newer than the program. A null
// name says that the page keeps no more files.
function S(name, text, cut, newer) {
  if (name === null) run.sourcesCut = true;
  else run.sources.set(name, { text, cut, newer });
}
// Step n ends as the heap's look found the blocks: arrows added and taken
// away since the last look, blocks found lost, blocks whose type was found,
// and the values of members that changed; null where it did not look.
function L(n, added, removed, lost, types, values) {
  run.looks.push({ n, added, removed, lost, types: types || [], values: values || [] });
}
// Within step n, the program stopped at a line of its own, file and line, with
// the blocks found lost so far in step n. A null file says that the page keeps
// no more line steps from there on.
function N(n, file, line, lost) {
  if (file === null) run.linesCut = n;
  else run.lines.push({ n, file, line, lost: lost || [], first: run.lines.length });
}
// Text written during the current step: "out" and "err" by the program,
// "heap" and "fault" by the heap.
// Each knows how many line steps came before it.
function T(stream, text) { run.texts.push({ step: run.steps, stream, text, at: run.lines.length }); }
// How the page ends: "exit", "fault", or "bound" past the last step it keeps.
function X(kind, n) { run.end = { kind, n }; }

const svgNS = "http://www.w3.org/2000/svg";
const never = Infinity;

function svg(name, attributes, parent) {
  const element = document.createElementNS(svgNS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  if (parent) parent.appendChild(element);
  return element;
}

// A long name of the standard library's, as "std::vector<…>::~vector()": its
// box shows it so, and its arrows carry it whole.
function shortName(name) {
  if (name.length <= 40) return name;
  let short = name;
  for (let before = ""; before !== short;) {
    before = short;
    short = short.replace(/<[^<>]*>/g, "\u2039\u203a");
  }
  short = short.replace(/\u2039\u203a/g, "<\u2026>");
  return short.length <= 40 ? short : short.replace(/\(([^()]{8,})\)( const)?$/, "(\u2026)$2");
}

function bytes(size) { return size === 1 ? "1 byte" : size + " bytes"; }

// What the record says, as blocks, holders and arrows with the steps they
// are drawn at.
function model() {
  const blocks = new Map();
  for (let n = 1; n <= run.steps; ++n) {
    const event = run.events[n];
    if (!event) continue;
    if (event.what.startsWith("new")) {
      blocks.set(event.number, {
        number: event.number, form: event.what, size: event.size,
        made: n, released: never, lost: never, node: "#" + event.number,
      });
    } else if (blocks.has(event.number)) {
      blocks.get(event.number).released = n;
    }
  }
  const holds = new Map();
  const unlooked = new Set();
  for (const look of run.looks) {
    if (look.added === null) { unlooked.add(look.n); continue; }
    for (const [id, held, kind, where, detail, at] of look.added) {
      holds.set(id, { held, kind, where, offset: kind === "block" ? detail : 0,
                      variable: kind === "stack" ? detail : null, at, from: look.n, to: never });
    }
    // A block's type is the last found, the most telling; its values change by step.
    for (const [number, name, rows, total] of look.types) {
      const block = blocks.get(number);
      if (block) block.type = { name, total, rows: rows.map(([member, offset, kind, first]) => ({ member, offset, kind, first })) };
    }
    for (const [number, values] of look.values) {
      const block = blocks.get(number);
      if (block) (block.values || (block.values = [])).push({ from: look.n, values });
    }
    for (const id of look.removed) {
      if (holds.has(id) && holds.get(id).to === never) holds.get(id).to = look.n;
    }
    for (const number of look.lost) {
      const block = blocks.get(number);
      if (block) block.lost = Math.min(block.lost, look.n);
    }
  }
  // Holders outside the heap are one box for each function or variable.
  const holders = new Map();
  const arrows = new Map();
  for (const hold of holds.values()) {
    if (!blocks.has(hold.held)) continue;
    let from;
    let tail = null;
    if (hold.kind === "block") {
      if (!blocks.has(hold.where)) continue;
      from = "#" + hold.where;
      tail = { block: blocks.get(hold.where), offset: hold.offset };
    } else {
      const kind = hold.kind === "stack" ? "stack" : "static";
      const label = hold.kind === "thread_local" ? "thread_local " + (hold.where || "?")
                                                 : hold.where || "?";
      from = kind + ":" + label;
      if (!holders.has(from)) holders.set(from, { node: from, kind, label, spans: [], variables: [] });
      const holder = holders.get(from);
      holder.spans.push(hold);
      if (kind === "stack" && !holder.variables.some((v) => v.name === hold.variable)) {
        holder.variables.push({ name: hold.variable, spans: [] });
      }
      if (kind === "stack") holder.variables.find((v) => v.name === hold.variable).spans.push(hold);
    }
    const key = from + (hold.variable !== null ? "." + hold.variable : "") + ">" + hold.held +
                (tail ? "@" + tail.offset : "") + "^" + hold.at;
    if (!arrows.has(key)) {
      arrows.set(key, {
        key, from, to: "#" + hold.held, held: hold.held, tail, variable: hold.variable, at: hold.at,
        dataFrom: tail ? from : from.slice(0, from.indexOf(":")),
        name: tail ? null : holders.get(from).label, spans: [],
      });
    }
    arrows.get(key).spans.push(hold);
  }
  // Drawn in an order of their own, not of when the heap found them: blocks'
  // arrows by block and word, then frames' and variables' by name.
  const rank = (arrow) => [arrow.tail ? 0 : arrow.dataFrom === "stack" ? 1 : 2,
                           arrow.tail ? arrow.tail.block.number : 0, arrow.tail ? arrow.tail.offset : 0,
                           arrow.name || "", arrow.variable || "", arrow.held];
  const order = (a, b) => {
    const [left, right] = [rank(a), rank(b)];
    for (let i = 0; i < left.length; ++i) {
      if (left[i] < right[i]) return -1;
      if (left[i] > right[i]) return 1;
    }
    return 0;
  };
  const sorted = new Map([...arrows.values()].sort(order).map((arrow) => [arrow.key, arrow]));
  return { blocks, holders, arrows: sorted, unlooked };
}

function drawnAt(spans, step) { return spans.some((span) => span.from <= step && step < span.to); }

// At a line step within step n, a block is lost once a look before the step
// found it so, or the line step itself did: the step's own look comes later.
function stateAt(block, step, lineStep) {
  if (block.released <= step) return "released";
  if (lineStep ? block.lost < step || lineStep.lost.includes(block.number) : block.lost <= step) return "lost";
  return "live";
}

// The line steps within each step. The heap often stops at one line several
// times in a row, at each of the places its code starts: those are one step
// of the page, unless a block was found lost between them.
function lineSteps(last) {
  const within = [];
  for (let n = 0; n <= last; ++n) within.push([]);
  for (const record of run.lines) {
    if (record.n > last) continue;
    const steps = within[record.n];
    const before = steps[steps.length - 1];
    if (before && before.file === record.file && before.line === record.line &&
        before.lost.join() === record.lost.join()) continue;
    steps.push(record);
  }
  return within;
}

// The terminal's lines: each stream's text is cut into lines, and a line
// counts as printed at the step its newline was written, as a terminal shows
// a line-buffered stream.
function lines() {
  const done = [];
  const open = new Map();
  for (const text of run.texts) {
    const kind = text.stream === "fault" ? "heap" : text.stream;
    const parts = text.text.split("\n");
    parts.forEach((part, i) => {
      const ends = i < parts.length - 1;
      let line = open.get(kind);
      if (!line) {
        if (part === "" && !ends) return;
        line = { stream: text.stream, text: "", step: text.step, at: text.at };
        open.set(kind, line);
        done.push(line);
      }
      line.text += part;
      line.step = text.step;
      line.at = text.at;
      if (text.stream === "fault") line.stream = "fault";
      if (ends) open.delete(kind);
    });
  }
  return done;
}

// Blocks that hold pointers show their rows, up to this many: their members
// by name where the type is known, else their words, so that each arrow
// leaves the row the pointer is stored in.
const mostWords = 32;
const rowHeight = 14;
const headHeight = 40;
const holderHead = 26;

// The standard library's own frames, as a vector's destructor, hold copies of
// the pointers they work on; they are drawn only when asked for.
// A frame is the library's by the function's own name, whatever it returns:
// "bool std::operator==<…>(…)" as "std::vector<int>::push_back(int const&)".
function library(holder) {
  if (holder.kind !== "stack") return false;
  let name = holder.label.replace(/\(anonymous namespace\)/g, "");
  for (let before = ""; before !== name;) {
    before = name;
    name = name.replace(/<[^<>]*>/g, "");
  }
  const called = name.split("(")[0].trim().split(" ").pop();
  return /^(std|__gnu_cxx)::/.test(called);
}

function variableName(name) { return name === "" ? "no variable" : name; }

// The rows of a block's box: its members, or its words where its type is not known.
function rowsOf(block, holding) {
  if (block.type && block.type.rows.length > 0) {
    // Each row has room for the longest value it shows at any step.
    const room = block.type.rows.map(() => 0);
    for (const entry of block.values || []) {
      entry.values.forEach((value, i) => {
        const [text, beside] = Array.isArray(value) ? value : [value, ""];
        const length = (typeof text === "string" ? text.length : text === false ? 12 : 0) +
                       (beside ? beside.length + 3 : 0);
        if (i < room.length) room[i] = Math.max(room[i], length);
      });
    }
    const rows = block.type.rows.map((row, i) => Object.assign({}, row, { room: room[i] }));
    if (block.type.total > rows.length) {
      rows.push({ member: `\u2026 ${block.type.total - rows.length} more`, offset: Infinity, kind: "more" });
    }
    return rows;
  }
  if (!holding) return [];
  const all = Math.ceil(block.size / 8);
  const rows = [];
  for (let word = 0; word < Math.min(mostWords, all); ++word) {
    rows.push({ member: "+" + word * 8, offset: word * 8, kind: "word" });
  }
  if (all > mostWords) rows[rows.length - 1] = { member: "...", offset: (mostWords - 1) * 8, kind: "word" };
  return rows;
}

// The kinds of rows: "p" a pointer, "v" a value, "o" anything else; of the
// standard library's types, in their own terms, "s" a container or a string
// with its summary as its value, "vector of 6", and where given, the word
// whose arrow it draws, to its first element; "h" a shared_ptr and "w" a
// weak_ptr, one row each for the words they point with; "l" the links of a
// list's, map's or set's node to the others, the library's own; "n" a note
// that a standard type is drawn by its members, and why.
function standardRow(row) { return row.kind === "s" || row.kind === "h" || row.kind === "w"; }

// A row shows its value at its right: a number's, a standard type's summary,
// or that a vector's element is not yet made.
function showsValue(row) { return row.kind !== "word" && row.kind !== "more" && row.kind !== "n"; }

// The characters a row needs beside its name for its value.
function valueRoom(row) { return Math.max(row.kind === "v" ? 16 : 2, (row.room || 0) + 4); }

// A row's value at a step: text, null for bytes not yet stored, false for a
// vector's element not yet made, [summary, beside] for a standard type's
// summary with what goes beside it, "capacity 8" or a long text's length.
function showValue(row, value) {
  const [text, beside] = Array.isArray(value) ? value : [value, ""];
  row.value.textContent = text === null ? "not yet stored" : text === false ? "not yet made"
                        : text === undefined || text === 0 ? "" : text + (beside ? "  \u00b7 " + beside : "");
  row.element.classList.toggle("fresh", text === null);
  row.element.classList.toggle("unmade", text === false);
  if (typeof text === "string") row.element.setAttribute("data-value", text);
  else row.element.removeAttribute("data-value");
  if (beside) row.element.setAttribute("data-beside", beside);
  else row.element.removeAttribute("data-beside");
}

// A standard type's row points with several words, as a vector's first
// element, its end and its storage's end, or a shared_ptr's object and its
// counts: into one block, the row draws one arrow, its first word's, where
// that one is drawn at every step the others are.
// So does a frame's variable, which may be a vector or a shared_ptr too:
// the page does not say, and a variable is one row either way.
function oneArrowEach(arrows) {
  const kept = new Map();
  const drawn = [];
  const place = (arrow) => (arrow.tail ? arrow.tail.offset : arrow.at || 0);
  const sorted = [...arrows].sort((a, b) => place(a) - place(b));
  for (const arrow of sorted) {
    const rows = arrow.tail && arrow.tail.block.rows;
    const row = rows ? rowAt(rows, arrow.tail.offset) : -1;
    if (!arrow.tail && arrow.variable) {
      const key = arrow.from + "." + arrow.variable + ">" + arrow.to;
      const first = kept.get(key);
      if (first && arrow.spans.every((span) => drawnAt(first.spans, span.from) && drawnAt(first.spans, span.to - 1))) continue;
      if (!first) kept.set(key, arrow);
      drawn.push(arrow);
      continue;
    }
    // A list's node draws its link to the next, in the list's order; a map's
    // or a set's, the arrow to the next in the order of its keys.
    if (rows && rows[row] && rows[row].kind === "l" &&
        (rows[row].first !== undefined ? arrow.tail.offset !== rows[row].first : !arrow.order)) continue;
    if (!rows || !rows[row] || !standardRow(rows[row])) { drawn.push(arrow); continue; }
    // A container draws its arrow to its first element, and a string whose
    // text is inside it, none.
    const only = rows[row].first;
    if (rows[row].kind === "s" && (arrow.to === arrow.from || (only !== undefined && arrow.tail.offset !== only))) continue;
    const key = arrow.from + "/" + row + ">" + arrow.to;
    const first = kept.get(key);
    const covered = first && arrow.spans.every((span) => drawnAt(first.spans, span.from) && drawnAt(first.spans, span.to - 1));
    if (covered) continue;
    if (!first) kept.set(key, arrow);
    drawn.push(arrow);
  }
  return new Set(drawn);
}

// A map's or a set's nodes are drawn in the order of its keys: each node's
// links row says, at each step, the number of the node that comes after it,
// and a thin arrow goes from its links to that node, while the tree's own
// links, to its parent and children, are not drawn. These arrows are no
// pointer the heap found, and say so (data-order).
function orderArrows(shape) {
  for (const block of shape.blocks.values()) {
    const index = block.type ? block.type.rows.findIndex((row) => row.kind === "l" && row.first === undefined) : -1;
    if (index < 0 || !block.values) continue;
    let current = null;
    for (const entry of block.values) {
      const next = entry.values[index];
      const target = typeof next === "number" && next > 0 && shape.blocks.has(next) ? next : null;
      if (current && current.held === target) continue;
      current = null;
      if (target === null) continue;
      const key = `order:#${block.number}>${target}@${entry.from}`;
      const ends = Math.min(block.released, shape.blocks.get(target).released);
      current = { key, from: block.node, to: "#" + target, held: target, at: 0, variable: null,
                  tail: { block, offset: block.type.rows[index].offset }, dataFrom: block.node,
                  name: null, spans: [{ from: entry.from, to: ends }], order: true };
      shape.arrows.set(key, current);
    }
    // Each arrow lasts until the next says otherwise.
    const own = [...shape.arrows.values()].filter((arrow) => arrow.order && arrow.tail.block === block);
    own.forEach((arrow, i) => { if (own[i + 1]) arrow.spans[0].to = Math.min(arrow.spans[0].to, own[i + 1].spans[0].from); });
  }
}

// An arrow from a weak_ptr's row is a weak one: it does not keep its object.
// One from a node's links is the library's own, drawn thin.
function markArrow(arrow, group) {
  if (!arrow.tail) return;
  const row = arrow.tail.block.rows[rowAt(arrow.tail.block.rows, arrow.tail.offset)];
  if (row && row.kind === "w") {
    group.setAttribute("data-weak", "");
    group.classList.add("weak");
  }
  if (row && row.kind === "l") group.classList.add("link");
  if (arrow.order) group.setAttribute("data-order", "");
}

// The row that holds `offset`: the last that starts at or before it, but a
// note, which holds no byte.
function rowAt(rows, offset) {
  let found = 0;
  rows.forEach((row, i) => { if (row.offset <= offset && row.kind !== "n") found = i; });
  return found;
}

function layout(drawing, shape, withLibrary, across = true) {
  drawing.replaceChildren();
  const left = (node) => !withLibrary && shape.holders.has(node) && library(shape.holders.get(node));
  const graph = new dagre.graphlib.Graph({ multigraph: true });
  graph.setGraph({ rankdir: across ? "LR" : "TB", nodesep: 14, ranksep: across ? 56 : 36,
                   edgesep: 8, marginx: 8, marginy: 8 });
  graph.setDefaultEdgeLabel(() => ({}));
  const charWidth = 7.4;
  const holding = new Set([...shape.arrows.values()].filter((a) => a.tail).map((a) => a.from));
  // dagre places the nodes and edges of a rank in the reverse of the order it
  // is given them; given newest first, the blocks come out oldest on top, and
  // the arrows of a block in the order of their words.
  for (const holder of [...shape.holders.values()].reverse()) {
    holder.element = null;
    if (left(holder.node)) continue;
    const title = (holder.kind === "stack" ? "stack: " : "static: ") + shortName(holder.label);
    holder.title = title;
    const longest = Math.max(title.length, ...holder.variables.map((v) => variableName(v.name).length));
    graph.setNode(holder.node, { width: longest * charWidth + 20,
                                 height: holder.variables.length > 0 ? holderHead + holder.variables.length * rowHeight + 4 : 28 });
  }
  for (const block of [...shape.blocks.values()].reverse()) {
    block.title = "#" + block.number + (block.type ? "  " + block.type.name : "");
    block.rows = rowsOf(block, holding.has(block.node));
    // Wide enough for its state: "new[] 48 bytes, released, held back".
    const widest = Math.max(block.title.length, block.form.length + bytes(block.size).length + 24, ...block.rows.map((row) => row.member.length + valueRoom(row)));
    graph.setNode(block.node, { width: widest * charWidth + 20,
                                height: headHeight + block.rows.length * rowHeight });
  }
  // A variable or a frame that holds many blocks in turn, as the head of a
  // list does, is laid out beside the first it holds; an edge to each would
  // stretch across the whole drawing, and take dagre minutes to route. Its
  // other arrows are drawn straight.
  const mostLaidOut = 8;
  for (const arrow of shape.arrows.values()) arrow.element = null;
  const drawnArrows = oneArrowEach([...shape.arrows.values()]);
  const arrows = [...shape.arrows.values()].filter((arrow) => !left(arrow.from) && drawnArrows.has(arrow));
  const first = new Map();
  const count = new Map();
  for (const arrow of arrows) {
    if (arrow.tail) continue;
    count.set(arrow.from, (count.get(arrow.from) || 0) + 1);
    const since = Math.min(...arrow.spans.map((span) => span.from));
    if (!first.has(arrow.from) || since < first.get(arrow.from).since) first.set(arrow.from, { arrow, since });
  }
  // So is a frame's or a variable's arrow to a block that a block holds too:
  // the blocks' arrows alone keep a block's targets in the order of their words.
  const heldByBlocks = new Set(arrows.filter((arrow) => arrow.tail).map((arrow) => arrow.to));
  for (const arrow of arrows) {
    arrow.laidOut = Boolean(arrow.tail) || first.get(arrow.from).arrow === arrow ||
                    (count.get(arrow.from) <= mostLaidOut && !heldByBlocks.has(arrow.to));
  }
  const byWord = [...arrows].sort((a, b) => (a.tail ? a.tail.offset : -1) - (b.tail ? b.tail.offset : -1));
  for (const arrow of byWord.reverse()) {
    if (arrow.laidOut) graph.setEdge(arrow.from, arrow.to, { minlen: 1 }, arrow.key);
  }
  dagre.layout(graph);

  const size = graph.graph();
  // A drawing up to three times as wide as its place is made to fit; a larger one
  // keeps its size, and scrolls.
  const width = Math.ceil(size.width);
  const height = Math.ceil(size.height);
  const room = Math.max(drawing.clientWidth - 16, 200);
  // A long chain runs down the page instead, as a learner's list of a few
  // dozen nodes does; a list of a thousand keeps its row, and scrolls.
  if (across && width > 2 * room && shape.blocks.size <= 200) {
    layout(drawing, shape, withLibrary, false);
    return;
  }
  const scale = width > room && width <= 3 * room ? room / width : 1;
  const picture = svg("svg", { width: Math.floor(width * scale), height: Math.floor(height * scale),
                               viewBox: `0 0 ${width} ${height}`, role: "img" }, drawing);
  const defs = svg("defs", {}, picture);
  const marker = svg("marker", { id: "head", viewBox: "0 0 10 10", refX: 9, refY: 5,
                                 markerWidth: 7, markerHeight: 7, orient: "auto-start-reverse" }, defs);
  svg("path", { d: "M0,0 L10,5 L0,10 z", fill: "#333" }, marker);

  const box = (node, label, className) => {
    const at = graph.node(node);
    const group = svg("g", { class: className, transform: `translate(${at.x - at.width / 2},${at.y - at.height / 2})` }, picture);
    svg("rect", { width: at.width, height: at.height, rx: 4 }, group);
    const text = svg("text", { x: 10, y: 18 }, group);
    text.textContent = label;
    return group;
  };
  for (const holder of shape.holders.values()) {
    if (left(holder.node)) continue;
    holder.element = box(holder.node, holder.title, "holder " + holder.kind);
    holder.element.setAttribute("data-holder", holder.kind);
    holder.element.setAttribute("data-name", holder.label);
    const width = graph.node(holder.node).width;
    holder.variables.forEach((variable, i) => {
      const top = holderHead + i * rowHeight;
      const row = svg("g", { class: "variable" + (variable.name === "" ? " none" : ""), "data-variable": variable.name }, holder.element);
      svg("line", { class: "word", x1: 0, x2: width, y1: top, y2: top }, row);
      const name = svg("text", { x: 10, y: top + 11 }, row);
      name.textContent = variableName(variable.name);
      variable.element = row;
    });
  }
  for (const block of shape.blocks.values()) {
    block.element = box(block.node, block.title, "block");
    block.element.setAttribute("data-block", "#" + block.number);
    block.element.setAttribute("data-form", block.form);
    block.element.setAttribute("data-size", block.size);
    if (block.type) block.element.setAttribute("data-type", block.type.name);
    block.state = svg("text", { x: 10, y: 33 }, block.element);
    const width = graph.node(block.node).width;
    block.rows.forEach((row, i) => {
      const top = headHeight + i * rowHeight;
      const group = svg("g", { class: "row " + row.kind, "data-member": row.member }, block.element);
      svg("line", { class: "word", x1: 0, x2: width, y1: top, y2: top }, group);
      const name = svg("text", { class: row.kind === "word" ? "offset" : "member", x: row.kind === "word" ? width - 6 : 10, y: top + 11 }, group);
      name.textContent = row.member;
      if (showsValue(row)) row.value = svg("text", { class: "value", x: width - 6, y: top + 11 }, group);
      row.element = group;
    });
  }
  // Arrows into one place of a block end apart, so that each can be seen.
  const ends = new Map();
  for (const arrow of arrows) {
    let points;
    if (arrow.laidOut) {
      points = graph.edge({ v: arrow.from, w: arrow.to, name: arrow.key }).points.slice();
    } else {
      const from = graph.node(arrow.from);
      const to = graph.node(arrow.to);
      const toRight = to.x >= from.x;
      points = [{ x: from.x + (toRight ? 1 : -1) * from.width / 2, y: from.y },
                { x: to.x - (toRight ? 1 : -1) * to.width / 2, y: to.y }];
    }
    const group = svg("g", { class: "arrow", "data-from": arrow.dataFrom, "data-to": arrow.to }, picture);
    const from = graph.node(arrow.from);
    const straight = !arrow.laidOut;
    const fromTop = from.y - from.height / 2;
    if (arrow.tail) {
      // The arrow leaves its block at the row the pointer is stored in.
      const block = arrow.tail.block;
      const row = rowAt(block.rows, arrow.tail.offset);
      const y = fromTop + headHeight + (row + 0.5) * rowHeight;
      points[0] = { x: from.x + from.width / 2, y };
      points.splice(1, 0, { x: from.x + from.width / 2 + 12, y });
      group.setAttribute("data-offset", arrow.tail.offset);
      if (block.type && block.rows[row]) group.setAttribute("data-member", block.rows[row].member);
      markArrow(arrow, group);
    } else {
      group.setAttribute("data-name", arrow.name);
      const holder = shape.holders.get(arrow.from);
      if (holder.kind === "stack") {
        group.setAttribute("data-function", holder.label);
        group.setAttribute("data-variable", arrow.variable);
        const row = holder.variables.findIndex((v) => v.name === arrow.variable);
        const y = fromTop + holderHead + (row + 0.5) * rowHeight;
        points[0] = { x: from.x + from.width / 2, y };
        points.splice(1, 0, { x: from.x + from.width / 2 + 12, y });
      }
    }
    // The arrow ends at the row it points to; one past the end, at the box's end.
    const target = shape.blocks.get(arrow.held);
    const to = graph.node(arrow.to);
    const toTop = to.y - to.height / 2;
    const toLeft = to.x - to.width / 2;
    const at = arrow.at === null || arrow.at === undefined ? 0 : arrow.at;
    let end;
    if (at >= target.size && target.size > 0) {
      end = { x: toLeft + 12, y: toTop + to.height };
    } else if (target.rows.length > 0) {
      end = { x: toLeft, y: toTop + headHeight + (rowAt(target.rows, at) + 0.5) * rowHeight };
    } else {
      end = { x: toLeft, y: to.y };
    }
    const place = arrow.to + "@" + Math.round(end.x) + "," + Math.round(end.y);
    const before = ends.get(place) || 0;
    ends.set(place, before + 1);
    if (end.y === toTop + to.height) end.x += before * 10;
    else end.y += (before % 3) * 4 - 4 * Math.min(before, 1);
    if (!across && arrow.tail && !(at >= target.size && target.size > 0)) {
      // Down the page, a block's arrow runs beside the boxes, into the row's end.
      const side = Math.max(from.x + from.width / 2, to.x + to.width / 2) + 12;
      end.x = to.x + to.width / 2;
      points = [points[0], { x: side, y: points[0].y }, { x: side, y: end.y }, end];
    } else if (at >= target.size && target.size > 0) {
      points[points.length - 1] = { x: end.x, y: end.y + 14 };
      points.push(end);
    } else {
      points[points.length - 1] = end;
    }
    // An arrow dagre did not route goes over the boxes between its ends, not through them.
    if (straight && points.length >= 2) {
      const [start, finish] = [points[0], points[points.length - 1]];
      const [lo, hi] = [Math.min(start.x, finish.x), Math.max(start.x, finish.x)];
      let top = Infinity;
      for (const node of graph.nodes()) {
        if (node === arrow.from || node === arrow.to) continue;
        const other = graph.node(node);
        if (other.x + other.width / 2 > lo && other.x - other.width / 2 < hi) top = Math.min(top, other.y - other.height / 2);
      }
      if (top !== Infinity && top < Math.max(start.y, finish.y)) {
        const over = Math.max(2, Math.min(top, start.y, finish.y) - 5);
        points = [start, { x: start.x + 12, y: over }, { x: finish.x - 12, y: over }, finish];
      }
    }
    if (arrow.at !== null && arrow.at !== undefined) group.setAttribute("data-at", arrow.at);
    const path = points.map((p, i) => (i === 0 ? "M" : "L") + p.x.toFixed(1) + "," + p.y.toFixed(1)).join(" ");
    svg("path", { d: path, "marker-end": "url(#head)" }, group);
    arrow.element = group;
  }
}

// The values a block's members held at the step's look.
function valuesAt(block, step) {
  let found = null;
  for (const entry of block.values || []) if (entry.from <= step) found = entry.values;
  return found;
}

function describe(step) {
  if (step === 0) return "Before the first allocation or release.";
  const event = run.events[step];
  if (!event) return "";
  const what = event.what.startsWith("new") ? `${event.what} #${event.number}, ${bytes(event.size)}`
                                             : `${event.what} #${event.number}`;
  return `After ${what}, up to the heap's next call${step === run.steps ? " or the end" : ""}.`;
}

// The program's files as lists of lines, each carrying its place.
function sourceLists() {
  const place = document.getElementById("source");
  const files = new Map();
  for (const [name, source] of run.sources) {
    const file = document.createElement("div");
    file.className = "file";
    file.dataset.file = name;
    const title = document.createElement("h2");
    title.textContent = name;
    file.appendChild(title);
    const notes = [];
    if (source.text === null) notes.push("This file could not be read as the run began.");
    if (source.newer) notes.push("This file is newer than the program: its lines may not be those the program was built from.");
    if (source.cut) notes.push("Only its first 64 KiB are kept.");
    for (const text of notes) {
      const note = document.createElement("p");
      note.className = "note";
      note.textContent = text;
      file.appendChild(note);
    }
    const list = document.createElement("ol");
    const lines = new Map();
    (source.text || "").replace(/\n$/, "").split("\n").forEach((text, i) => {
      const item = document.createElement("li");
      item.className = "code";
      item.dataset.line = name + ":" + (i + 1);
      item.textContent = text;
      lines.set(i + 1, item);
      list.appendChild(item);
    });
    file.appendChild(list);
    file.hidden = true;
    place.appendChild(file);
    files.set(name, { element: file, lines });
  }
  if (run.sourcesCut) {
    const note = document.createElement("p");
    note.className = "note";
    note.textContent = "The page keeps the first 20 of the program's files.";
    place.appendChild(note);
  }
  place.hidden = files.size === 0;
  return files;
}

// "car.hpp:21" as its file and line.
function placeOf(where) {
  const match = /^(.*):(\d+)$/.exec(where || "");
  return match ? { file: match[1], line: Number(match[2]) } : null;
}

function start() {
  const shape = model();
  orderArrows(shape);
  const files = sourceLists();
  const printed = lines();
  const faultLine = printed.find((line) => line.stream === "fault");
  const faultBlock = faultLine && /#(\d+)/.exec(faultLine.text);
  const last = run.steps;
  const within = lineSteps(last);
  document.title = (run.program ? run.program + ": " : "") + "the run, drawn";
  document.getElementById("title").textContent = document.title;
  document.getElementById("last").textContent = last;

  const list = document.getElementById("lines");
  for (const line of printed) {
    const item = document.createElement("li");
    item.className = line.stream;
    item.dataset.step = line.step;
    item.textContent = line.text;
    line.element = item;
    list.appendChild(item);
  }
  const drawing = document.getElementById("drawing");
  const withLibrary = document.getElementById("library");
  withLibrary.parentElement.hidden = ![...shape.holders.values()].some(library);
  layout(drawing, shape, withLibrary.checked);

  const end = document.getElementById("end");
  if (run.end && run.end.kind === "bound") {
    end.textContent = `The page stops at step ${run.end.n}; the run went on past it.`;
  } else if (run.end && run.end.kind === "fault") {
    end.textContent = "The heap stopped the run here.";
  } else if (!run.end) {
    end.textContent = "The run ended here before its end: by a signal, std::terminate or _exit.";
  }

  // The page is at a step, and at one of its line steps, 1 to their count, or
  // at none, 0, where it shows the step as the heap's look found it.
  let shown = -1;
  let shownLine = 0;
  const show = (wanted, wantedLine = 0) => {
    const step = Math.max(0, Math.min(last, wanted | 0));
    const lineIndex = Math.max(0, Math.min(within[step].length, wantedLine | 0));
    const lineStep = lineIndex > 0 ? within[step][lineIndex - 1] : null;
    shown = step;
    shownLine = lineIndex;
    document.getElementById("step").textContent = step;
    const lineOutput = document.getElementById("line-step");
    lineOutput.hidden = !lineStep;
    lineOutput.textContent = lineStep ? `, line ${lineIndex} of ${within[step].length}` : "";
    const changed = run.events[step] ? run.events[step].number : 0;
    for (const block of shape.blocks.values()) {
      const element = block.element;
      element.toggleAttribute("hidden", block.made > step);
      const state = stateAt(block, step, lineStep);
      element.setAttribute("data-state", state);
      block.state.textContent = `${block.form}  ${bytes(block.size)}, ` +
                                (state === "released" ? "released, held back" : state);
      const values = valuesAt(block, step);
      block.rows.forEach((row, i) => {
        if (row.value) showValue(row, values ? values[i] : undefined);
      });
      element.classList.toggle("changed", block.number === changed);
      const faulty = step === last && faultBlock && Number(faultBlock[1]) === block.number;
      element.toggleAttribute("data-fault", Boolean(faulty));
    }
    for (const arrow of shape.arrows.values()) {
      if (arrow.element) arrow.element.toggleAttribute("hidden", !drawnAt(arrow.spans, step));
    }
    for (const holder of shape.holders.values()) {
      if (!holder.element) continue;
      holder.element.toggleAttribute("hidden", !drawnAt(holder.spans, step));
      for (const variable of holder.variables) {
        variable.element.classList.toggle("idle", !drawnAt(variable.spans, step));
      }
    }
    // At a line step, the program has not yet run its line: what it prints
    // comes at the next.
    for (const line of printed) {
      const printedBy = line.step < step || (line.step === step && (!lineStep || line.at <= lineStep.first));
      line.element.toggleAttribute("hidden", !printedBy);
      line.element.classList.toggle("newest", printedBy && line.step === step);
    }
    // The line that made the step, and the line where the heap looked, at its next call.
    const current = placeOf(run.events[step] ? run.events[step].where : "");
    const looked = step < last ? placeOf(run.events[step + 1] ? run.events[step + 1].where : "") : null;
    const at = lineStep ? { file: lineStep.file, line: lineStep.line } : null;
    for (const file of files.values()) {
      const name = file.element.dataset.file;
      file.element.hidden = ![current, looked, at].some((place) => place && place.file === name);
      for (const marked of file.element.querySelectorAll("[data-current], [data-looked], [data-line-step]")) {
        marked.removeAttribute("data-current");
        marked.removeAttribute("data-looked");
        marked.removeAttribute("data-line-step");
      }
    }
    const mark = (at, attribute) => {
      const file = at && files.get(at.file);
      const line = file && file.lines.get(at.line);
      if (line) line.setAttribute(attribute, "");
      return line;
    };
    const lookedLine = mark(looked, "data-looked");
    const currentLine = mark(current, "data-current");
    const lineStepLine = mark(at, "data-line-step");
    const inView = lineStepLine || currentLine || lookedLine;
    if (inView) inView.scrollIntoView({ block: "center" });
    let what = describe(step);
    if (lineStep) {
      what += ` Within it, the program is at ${lineStep.file}:${lineStep.line}, the line marked green;` +
              " the arrows are those the heap found at the step's end.";
    }
    if (shape.unlooked.has(step)) what += " The heap did not look for pointers at this step.";
    if (run.linesCut !== null && step >= run.linesCut) {
      what += ` The page keeps the run's first ${run.lines.length} line steps, the last of them within step ${run.linesCut}.`;
    }
    document.getElementById("what").textContent = what;
    end.hidden = step !== last || end.textContent === "";
    const atStart = step === 0 && lineIndex === 0;
    const atEnd = step === last && lineIndex === within[step].length;
    document.getElementById("first").disabled = document.getElementById("previous-step").disabled = atStart;
    document.getElementById("previous").disabled = atStart;
    document.getElementById("next").disabled = atEnd;
    document.getElementById("next-step").disabled = document.getElementById("final").disabled = step === last;
    const newest = list.querySelector("li.newest");
    if (newest) newest.scrollIntoView({ block: "nearest" });
    const block = shape.blocks.get(changed);
    if (block) block.element.scrollIntoView({ block: "nearest", inline: "nearest" });
    const address = "#step=" + step + (lineStep ? "." + lineIndex : "");
    if (location.hash !== address) history.replaceState(null, "", address);
  };
  // "#step=8" is step 8, "#step=8.3" its third line step.
  const fromAddress = () => {
    const match = /^#step=(\d+)(?:\.(\d+))?$/.exec(location.hash);
    return match ? [Number(match[1]), Number(match[2] || 0)] : [0, 0];
  };
  // Line by line, a step comes before its line steps, and they before the next step.
  const nextLine = () => (shownLine < within[shown].length ? [shown, shownLine + 1]
                                                           : shown < last ? [shown + 1, 0] : [shown, shownLine]);
  const previousLine = () => (shownLine > 0 ? [shown, shownLine - 1]
                                            : shown > 0 ? [shown - 1, within[shown - 1].length] : [0, 0]);
  // By step, from within a step back to that step, then to the one before.
  const previousStep = () => [shownLine > 0 ? shown : shown - 1, 0];
  const nextStep = () => [shown + 1, 0];
  withLibrary.onchange = () => {
    layout(drawing, shape, withLibrary.checked);
    show(shown, shownLine);
  };
  const moves = {
    first: () => [0, 0], "previous-step": previousStep, previous: previousLine,
    next: nextLine, "next-step": nextStep, final: () => [last, 0],
  };
  for (const [id, move] of Object.entries(moves)) document.getElementById(id).onclick = () => show(...move());
  const keys = { ArrowLeft: previousLine, ArrowRight: nextLine, PageUp: previousStep,
                 PageDown: nextStep, Home: moves.first, End: moves.final };
  document.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey || !keys[event.key]) return;
    event.preventDefault();
    show(...keys[event.key]());
  });
  window.addEventListener("hashchange", () => show(...fromAddress()));
  show(...fromAddress());
}

document.addEventListener("DOMContentLoaded", start);
