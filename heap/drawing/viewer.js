// The viewer of the page. The run writes one small script element per record
// below the page's body as it goes; each calls one of these seven, and once the
// page is read, the union of all steps is laid out once, so nothing moves from
// step to step, and every step only hides, shows or restyles what is drawn.
"use strict";

const run = { program: "", steps: 0, events: [], looks: [], texts: [], lines: [], linesCut: null,
              end: null, sources: new Map(), sourcesCut: false, clock: 0 };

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
  run.looks.push({ n, added, removed, lost, types: types || [], values: values || [], t: run.clock++ });
}
// Within step n, the program stopped at a line of its own, file and line, with
// the blocks found lost so far in step n. A null file says that the page keeps
// no more line steps from there on. Then the state at that line, each part a
// change from the line step before: the frames, [frames kept, [new frames],
// [changed values]] (null where not known); the arrows from blocks and static
// storage added and taken away since the last line step looked at (null where
// this one made no look); the values of members that changed; and the blocks
// first found lost here that the heap names by a line before the last line
// step's, each with the number of the record of that line's last step.
function N(n, file, line, lost, frames, added, removed, values, named) {
  if (file === null) run.linesCut = n;
  else {
    run.lines.push({ n, file, line, lost: lost || [], first: run.lines.length, t: run.clock++,
                     frames: frames === undefined ? null : frames, added: added || null,
                     removed: removed || [], values: values || [], named: named || [] });
  }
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
      if (block) (block.values || (block.values = [])).push({ from: look.n, t: look.t, values });
    }
    for (const id of look.removed) {
      if (holds.has(id) && holds.get(id).to === never) holds.get(id).to = look.n;
    }
    for (const number of look.lost) {
      const block = blocks.get(number);
      if (block) block.lost = Math.min(block.lost, look.n);
    }
  }
  // The line steps' own arrows, from blocks and static storage, counted by
  // the line steps' records; and the values found at them, in the order of
  // all records.
  const lineHolds = [];
  const open = new Map();
  for (const record of run.lines) {
    for (const [number, values] of record.values) {
      const block = blocks.get(number);
      if (block) (block.values || (block.values = [])).push({ from: record.n, t: record.t, values });
    }
    if (record.added === null) continue;
    for (const [id, held, kind, where, detail, at] of record.added) {
      const hold = { held, kind, where, offset: kind === "block" ? detail : 0, variable: null, at,
                     from: record.first, to: never };
      open.set(id, hold);
      lineHolds.push(hold);
    }
    for (const id of record.removed) {
      if (open.has(id)) open.get(id).to = record.first;
      open.delete(id);
    }
  }
  for (const block of blocks.values()) if (block.values) block.values.sort((a, b) => a.t - b.t);
  // Holders outside the heap are one box for each function or variable.
  const holders = new Map();
  const arrows = new Map();
  const place = (hold, spansOf) => {
    if (!blocks.has(hold.held)) return;
    let from;
    let tail = null;
    if (hold.kind === "block") {
      if (!blocks.has(hold.where)) return;
      from = "#" + hold.where;
      tail = { block: blocks.get(hold.where), offset: hold.offset };
    } else {
      const kind = hold.kind === "stack" ? "stack" : "static";
      const label = hold.kind === "thread_local" ? "thread_local " + (hold.where || "?")
                                                 : hold.where || "?";
      from = kind + ":" + label;
      if (!holders.has(from)) holders.set(from, { node: from, kind, label, spans: [], lineSpans: [], variables: [] });
      const holder = holders.get(from);
      holder[spansOf].push(hold);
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
        name: tail ? null : holders.get(from).label, spans: [], lineSpans: [],
      });
    }
    arrows.get(key)[spansOf].push(hold);
  };
  for (const hold of holds.values()) place(hold, "spans");
  for (const hold of lineHolds) place(hold, "lineSpans");
  frameModel(blocks, holders, arrows);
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

// The frames of each line step, from the changes its record says: each
// record keeps the stack as it is there, [{ name, vars: [[name, value]] }],
// the outermost first. A frame is drawn as one box for each depth and
// function, as one call at a time is live there; a recursion's levels are
// boxes of their own. Its variables' pointers are arrows of their own.
function frameModel(blocks, holders, arrows) {
  let stack = [];
  const frames = new Map();
  const pointersOf = (value) => (Array.isArray(value) ? (typeof value[0] === "string" ? value.slice(1) : [value]) : []);
  for (const record of run.lines) {
    const change = record.frames;
    if (change === null) {
      stack = [];
    } else {
      const [kept, fresh, changes] = change;
      if (fresh.length > 0 || changes.length > 0 || kept !== stack.length) {
        stack = stack.slice(0, kept).map((frame) => ({ name: frame.name, vars: frame.vars.slice() }))
          .concat(fresh.map(([name, vars]) => ({ name, vars })));
        for (const [f, v, value] of changes) stack[f].vars[v] = [stack[f].vars[v][0], value];
      }
    }
    record.stack = stack;
    stack.forEach((frame, depth) => {
      const node = "frame:" + depth + ":" + frame.name;
      if (!frames.has(node)) frames.set(node, { node, kind: "frame", label: frame.name, depth, spans: [], lineSpans: [], variables: [] });
      const holder = frames.get(node);
      for (const [name, value] of frame.vars) {
        if (!holder.variables.some((v) => v.name === name)) holder.variables.push({ name, spans: [] });
        for (const [held, at] of pointersOf(value)) {
          if (!blocks.has(held)) continue;
          const key = node + "." + name + ">" + held + "^" + at;
          if (!arrows.has(key)) {
            arrows.set(key, { key, from: node, to: "#" + held, held, tail: null, variable: name, at,
                              dataFrom: "stack", name: frame.name, spans: [], lineSpans: [],
                              since: record.first });
          }
        }
      }
    });
  }
  // Innermost first in the page, as the frames of one line step come.
  for (const holder of [...frames.values()].sort((a, b) => b.depth - a.depth)) holders.set(holder.node, holder);
}

// A variable's value as the page writes it: "6", "null", "#4", "no value here".
function valueText(value) {
  if (value === undefined) return undefined;
  if (value === 0) return "no value here";
  if (value === null) return "null";
  if (value === 1) return "";
  if (typeof value === "string") return value;
  if (typeof value[0] === "string") return value[0];
  return "#" + value[0] + (value[1] ? "+" + value[1] : "");
}

// The keys of the frames' arrows drawn at a line step's record.
function frameArrowsAt(record) {
  const keys = new Set();
  if (!record) return keys;
  record.stack.forEach((frame, depth) => {
    const node = "frame:" + depth + ":" + frame.name;
    for (const [name, value] of frame.vars) {
      const pointers = Array.isArray(value) ? (typeof value[0] === "string" ? value.slice(1) : [value]) : [];
      for (const [held, at] of pointers) keys.add(node + "." + name + ">" + held + "^" + at);
    }
  });
  return keys;
}

function drawnAt(spans, step) { return spans.some((span) => span.from <= step && step < span.to); }

// At a line step within step n, a block is lost once a look before the step
// found it so, or the line step itself did: the step's own look comes later.
// A block whose loss the heap was sure of only later is lost from the line
// step after the line that lost it.
function stateAt(block, step, lineStep) {
  if (block.released <= step) return "released";
  if (lineStep && block.lostFrom !== undefined && lineStep.place >= block.lostFrom) return "lost";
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
function valueRoom(row) { return Math.max(row.kind === "v" ? 16 : row.kind === "p" ? 7 : 2, (row.room || 0) + 4); }

// A row's value at a step: text, null for bytes not yet stored, false for a
// vector's element not yet made, [summary, beside] for a standard type's
// summary with what goes beside it, "capacity 8" or a long text's length. A
// pointer says "null" where it holds null, and nothing else: its arrow says
// where it points.
function showValue(row, value) {
  if (!row.value) return;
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

// The kinds of rows whose pointers do not own what they point to, as a
// weak_ptr's: an arrow from one is drawn weak, dashed, with an open head, and
// carries data-weak; so is one whose arrow.weak is set.
const weakRows = new Set(["w"]);

function isWeak(arrow) {
  if (arrow.weak) return true;
  if (!arrow.tail) return false;
  const row = arrow.tail.block.rows[rowAt(arrow.tail.block.rows, arrow.tail.offset)];
  return Boolean(row && weakRows.has(row.kind));
}

// Where an arrow leaves what holds it: the right edge of the row or variable
// the pointer is stored in.
function arrowStart(graph, shape, arrow) {
  const from = graph.node(arrow.from);
  const top = from.y - from.height / 2;
  let y = from.y;
  if (arrow.tail) {
    y = top + headHeight + (rowAt(arrow.tail.block.rows, arrow.tail.offset) + 0.5) * rowHeight;
  } else {
    const holder = shape.holders.get(arrow.from);
    const row = holder.kind === "stack" ? holder.variables.findIndex((v) => v.name === arrow.variable) : -1;
    if (row >= 0) y = top + holderHead + (row + 0.5) * rowHeight;
  }
  return { x: from.x + from.width / 2, y };
}

// Where it ends: the left edge of the row it points into, of the box where
// the block has no rows; one past the block's end, its bottom edge.
function arrowEnd(graph, shape, arrow) {
  const target = shape.blocks.get(arrow.held);
  const to = graph.node(arrow.to);
  const top = to.y - to.height / 2;
  const left = to.x - to.width / 2;
  const at = arrow.at === null || arrow.at === undefined ? 0 : arrow.at;
  if (at >= target.size && target.size > 0) return { x: left + 12, y: top + to.height, below: true };
  if (target.rows.length > 0) return { x: left, y: top + headHeight + (rowAt(target.rows, at) + 0.5) * rowHeight };
  return { x: left, y: to.y };
}

// Whether two arrows are ever drawn at one step: those that never are may
// share a way.
function together(a, b) {
  if (a.first >= b.last || b.first >= a.last) return false;
  return a.spans.some((s) => b.spans.some((t) => s.from < t.to && t.from < s.to));
}

// The parts of two sorted lists of intervals that both hold.
function intersected(a, b) {
  const out = [];
  for (let i = 0, j = 0; i < a.length && j < b.length;) {
    const lo = Math.max(a[i][0], b[j][0]);
    const hi = Math.min(a[i][1], b[j][1]);
    if (lo <= hi) out.push([lo, hi]);
    if (a[i][1] < b[j][1]) ++i;
    else ++j;
  }
  return out;
}

// The lines of one gap, each [lo, hi] along it, on tracks of their own, the
// longest first: two lines drawn at one step share a track only where they
// are apart, or end at one place. Returns how many tracks the gap needs.
function onTracks(segments, spacing) {
  segments.sort((a, b) => (b.hi - b.lo) - (a.hi - a.lo));
  const placed = [];
  let most = 0;
  for (const segment of segments) {
    let track = 0;
    for (;; ++track) {
      const clash = placed.some((other) => other.track === track && other.lo < segment.hi + spacing &&
                                           segment.lo < other.hi + spacing && other.way.end !== segment.way.end &&
                                           together(other.way.arrow, segment.way.arrow));
      if (!clash) break;
    }
    segment.track = track;
    placed.push(segment);
    most = Math.max(most, track + 1);
  }
  return most;
}

// A place along a line free of the boxes, in one of the intervals `free`,
// as near `want` as the lines already placed there (`placed`, each
// { at, lo, hi, way } across) leave room for; null where none does.
function freePlace(free, want, lo, hi, way, placed, spacing) {
  let best = null;
  for (const [from, to] of free) {
    const base = Math.min(Math.max(want, from), to);
    for (let k = 0; k < 64; ++k) {
      const at = base + (k % 2 === 1 ? 1 : -1) * Math.ceil(k / 2) * spacing;
      if (at < from || at > to) continue;
      if (best !== null && Math.abs(at - want) >= Math.abs(best - want)) break;
      const taken = placed.some((c) => c.lo <= hi && lo <= c.hi && Math.abs(c.at - at) < spacing - 0.5 &&
                                       c.way.end !== way.end && together(c.way.arrow, way.arrow));
      if (!taken) { best = at; break; }
    }
  }
  return best;
}

// The boxes of a drawing in lanes, the columns of one laid out across (lined
// up along "x") or the rows of one laid out down the page ("y"): in order,
// each with its boxes' extents across the lane, in order, and the places free
// between them, at least `clear` from any box; and the extent of all the
// boxes across the lanes, with the places outside it.
function lanesOf(graph, along, clear) {
  const [centre, size] = along === "x" ? ["y", "height"] : ["x", "width"];
  const byPlace = new Map();
  for (const v of graph.nodes()) {
    const key = Math.round(graph.node(v)[along]);
    if (!byPlace.has(key)) byPlace.set(key, []);
    byPlace.get(key).push(v);
  }
  const lanes = [...byPlace.entries()].sort((a, b) => a[0] - b[0]).map(([, nodes]) => ({ nodes }));
  const laneOf = new Map();
  let low = Infinity;
  let high = -Infinity;
  lanes.forEach((lane, i) => {
    const boxes = lane.nodes.map((v) => graph.node(v)).map((n) => [n[centre] - n[size] / 2, n[centre] + n[size] / 2]);
    boxes.sort((a, b) => a[0] - b[0]);
    lane.free = [];
    let from = -Infinity;
    for (const [start, end] of boxes) {
      if (start - clear >= from) lane.free.push([from, start - clear]);
      from = Math.max(from, end + clear);
      low = Math.min(low, start);
      high = Math.max(high, end);
    }
    lane.free.push([from, Infinity]);
    lane.boxes = boxes;
    for (const v of lane.nodes) laneOf.set(v, i);
  });
  return { lanes, laneOf, low, high, outside: [[-Infinity, low - clear], [high + clear, Infinity]] };
}

// The arrows of a drawing laid out in columns, from left to right, routed so
// that none crosses a box: each leaves its row to the right, runs down or up
// in the gap after its column, across the columns between in a gap between
// their boxes (or above or below them all), down or up in the gap before its
// target's column, and into the row it points to from the left. Arrows drawn
// at one step never share a line, unless they end at one place; each gap is
// widened to hold its lines, which moves the columns right of it. Returns
// each arrow's points, and the drawing's bounds.
function routeAcross(graph, shape, arrows) {
  const clear = 6;
  const spacing = 5;
  const margin = 10;
  const { lanes: columns, laneOf: columnOf, low: highest, high: lowest, outside } = lanesOf(graph, "x", clear);
  // The heights free across columns i to j, found once for each span of a few columns.
  const freeKept = new Map();
  const freeAcross = (i, j) => {
    if (j - i > 16) return outside;
    const key = i + ":" + j;
    if (!freeKept.has(key)) {
      let free = columns[i].free;
      for (let k = i + 1; k <= j; ++k) free = intersected(free, columns[k].free);
      freeKept.set(key, free);
    }
    return freeKept.get(key);
  };
  // Gaps are numbered by the column before them: gap -1 is left of the first.
  const across = [];
  const verticals = new Map();
  const vertical = (gap, a, b, way) => {
    if (!verticals.has(gap)) verticals.set(gap, []);
    const segment = { lo: Math.min(a, b), hi: Math.max(a, b), way, track: 0 };
    verticals.get(gap).push(segment);
    return segment;
  };
  const heightAcross = (c1, c2, i, j, want, way) => {
    let best = freePlace(freeAcross(i, j), want, c1, c2, way, across, spacing);
    if (best === null) best = highest - clear - spacing * (across.length + 1);
    across.push({ lo: c1, hi: c2, at: best, way });
    return best;
  };
  const ways = [];
  const belowCount = new Map();
  for (const arrow of arrows) {
    arrow.first = Math.min(...arrow.spans.map((span) => span.from));
    arrow.last = Math.max(...arrow.spans.map((span) => span.to));
    const start = arrowStart(graph, shape, arrow);
    const end = arrowEnd(graph, shape, arrow);
    const ca = columnOf.get(arrow.from);
    const cb = columnOf.get(arrow.to);
    const way = { arrow, ca, cb, y1: start.y, y2: end.y, below: Boolean(end.below), end: arrow.to + "@" + Math.round(end.y) };
    if (way.below) {
      // Arrows one past a block's end come in from under it, each beside the one before.
      const count = belowCount.get(arrow.to) || 0;
      belowCount.set(arrow.to, count + 1);
      way.shift = count * 10;
      way.end = arrow.to + "@below" + count;
      const box = graph.node(arrow.to);
      way.y2 = box.y + box.height / 2 + clear + Math.min(count, 2) * 3;
    }
    if (cb === ca + 1) {
      way.first = vertical(ca, way.y1, way.y2, way);
    } else {
      const [i, j] = cb > ca ? [ca + 1, cb - 1] : [cb, ca];
      const want = cb > ca ? (way.y1 + way.y2) / 2 : Math.max(way.y1, way.y2);
      way.yc = heightAcross(Math.min(ca, cb - 1), Math.max(ca, cb - 1), i, j, want, way);
      way.first = vertical(ca, way.y1, way.yc, way);
      way.second = vertical(cb - 1, way.yc, way.y2, way);
    }
    ways.push(way);
  }
  const tracks = new Map();
  for (const [gap, segments] of verticals) tracks.set(gap, onTracks(segments, spacing));
  // Gaps widened to hold their tracks, moving the columns after them.
  let shift = 0;
  columns.forEach((column, i) => {
    if (i > 0) {
      const before = columns[i - 1];
      const left = Math.min(...column.nodes.map((v) => graph.node(v).x - graph.node(v).width / 2)) + shift;
      const need = ((tracks.get(i - 1) || 1) - 1) * spacing + 2 * margin;
      shift += Math.max(0, need - (left - before.right));
    }
    for (const v of column.nodes) graph.node(v).x += shift;
    column.left = Math.min(...column.nodes.map((v) => graph.node(v).x - graph.node(v).width / 2));
    column.right = Math.max(...column.nodes.map((v) => graph.node(v).x + graph.node(v).width / 2));
  });
  const trackX = (gap, track) => {
    const count = tracks.get(gap) || 1;
    if (gap < 0) return columns[0].left - margin - (count - 1 - track) * spacing;
    if (gap >= columns.length - 1) return columns[columns.length - 1].right + margin + track * spacing;
    const middle = (columns[gap].right + columns[gap + 1].left) / 2;
    return middle + (track - (count - 1) / 2) * spacing;
  };
  const routes = new Map();
  const bounds = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  for (const way of ways) {
    const start = arrowStart(graph, shape, way.arrow);
    const end = arrowEnd(graph, shape, way.arrow);
    if (way.below) end.x += way.shift;
    const x1 = trackX(way.ca, way.first.track);
    const points = [start, { x: x1, y: way.y1 }];
    if (way.second) {
      const x2 = trackX(way.cb - 1, way.second.track);
      points.push({ x: x1, y: way.yc }, { x: x2, y: way.yc }, { x: x2, y: way.y2 });
    } else {
      points.push({ x: x1, y: way.y2 });
    }
    if (way.below) points.push({ x: end.x, y: way.y2 });
    points.push(end);
    routes.set(way.arrow.key, points);
    for (const p of points) {
      bounds.left = Math.min(bounds.left, p.x);
      bounds.right = Math.max(bounds.right, p.x);
      bounds.top = Math.min(bounds.top, p.y);
      bounds.bottom = Math.max(bounds.bottom, p.y);
    }
  }
  for (const v of graph.nodes()) {
    const n = graph.node(v);
    bounds.left = Math.min(bounds.left, n.x - n.width / 2);
    bounds.right = Math.max(bounds.right, n.x + n.width / 2);
    bounds.top = Math.min(bounds.top, n.y - n.height / 2);
    bounds.bottom = Math.max(bounds.bottom, n.y + n.height / 2);
  }
  return { routes, bounds };
}

// The arrows of a drawing laid out down the page, in rows, as a long list is,
// routed so that none crosses a box: each leaves its row to the right, runs
// down or up in the gap beside its box, along the gap between its row of
// boxes and the next towards its target, down or up in a gap between the
// boxes of the rows between, and into the row it points to from the left;
// one past a block's end comes along the gap under the block's row, and up
// into it. Each gap between rows is made taller to hold its lines. Returns
// each arrow's points, and the drawing's bounds.
function routeDown(graph, shape, arrows) {
  const clear = 6;
  const spacing = 5;
  const margin = 10;
  const { lanes: rows, laneOf: rowOf, low: leftmost, high: rightmost, outside } = lanesOf(graph, "y", clear);
  // The places free across rows i to j, all their height.
  const freeAcross = (i, j) => {
    if (i > j) return [[-Infinity, Infinity]];
    if (j - i > 16) return outside;
    let free = rows[i].free;
    for (let k = i + 1; k <= j; ++k) free = intersected(free, rows[k].free);
    return free;
  };
  const gapAt = (row, x) => [rows[row].free.find(([lo, hi]) => lo <= x + 0.5 && x - 0.5 <= hi) || [x, x]];
  // Gaps between rows are numbered by the row above them: gap -1 is above the first.
  const placed = [];
  const horizontals = new Map();
  const ways = [];
  const belowCount = new Map();
  for (const arrow of arrows) {
    arrow.first = Math.min(...arrow.spans.map((span) => span.from));
    arrow.last = Math.max(...arrow.spans.map((span) => span.to));
    const start = arrowStart(graph, shape, arrow);
    const end = arrowEnd(graph, shape, arrow);
    const ra = rowOf.get(arrow.from);
    const rb = rowOf.get(arrow.to);
    const way = { arrow, ra, rb, below: Boolean(end.below), end: arrow.to + "@" + Math.round(end.y) };
    if (way.below) {
      const count = belowCount.get(arrow.to) || 0;
      belowCount.set(arrow.to, count + 1);
      way.shift = count * 10;
      way.end = arrow.to + "@below" + count;
      way.gap = rb;
    } else {
      way.gap = rb >= ra ? ra : ra - 1;
    }
    // Rows crossed whole on the way to the gap, and from it to the target's row.
    const [firstLo, firstHi] = way.below ? (rb >= ra ? [ra + 1, rb] : [rb + 1, ra - 1]) : [1, 0];
    const [secondLo, secondHi] = rb > ra ? [ra + 1, rb - 1] : rb < ra ? [rb + 1, ra - 1] : [1, 0];
    const spanOf = (a, b) => [Math.min(a, b), Math.max(a, b)];
    const [lo1, hi1] = spanOf(ra, way.gap + 0.5);
    const firstFree = intersected(gapAt(ra, start.x + clear), freeAcross(firstLo, firstHi));
    way.xa = freePlace(firstFree, start.x + clear + spacing, lo1, hi1, way, placed, spacing);
    // With no room of its own, an arrow shares a line beside its box.
    if (way.xa === null) {
      const [from, to] = firstFree.length > 0 ? firstFree[0] : gapAt(ra, start.x + clear)[0];
      way.xa = Math.min(to, Math.max(from, start.x + clear + spacing));
    }
    placed.push({ lo: lo1, hi: hi1, at: way.xa, way });
    if (!way.below) {
      const [lo2, hi2] = spanOf(way.gap + 0.5, rb);
      const secondFree = intersected(freeAcross(secondLo, secondHi), gapAt(rb, end.x - clear));
      way.xb = freePlace(secondFree, end.x - clear - spacing, lo2, hi2, way, placed, spacing);
      if (way.xb === null) {
        const [from, to] = secondFree.length > 0 ? secondFree[secondFree.length - 1] : gapAt(rb, end.x - clear)[0];
        way.xb = Math.min(to, Math.max(from, end.x - clear - spacing));
      }
      placed.push({ lo: lo2, hi: hi2, at: way.xb, way });
    }
    const xEnd = way.below ? end.x + way.shift : way.xb;
    if (!horizontals.has(way.gap)) horizontals.set(way.gap, []);
    way.along = { lo: Math.min(way.xa, xEnd), hi: Math.max(way.xa, xEnd), way, track: 0 };
    horizontals.get(way.gap).push(way.along);
    ways.push(way);
  }
  const tracks = new Map();
  for (const [gap, segments] of horizontals) tracks.set(gap, onTracks(segments, spacing));
  // Gaps made taller to hold their tracks, moving the rows under them.
  let shift = 0;
  rows.forEach((row, i) => {
    if (i > 0) {
      const top = Math.min(...row.nodes.map((v) => graph.node(v).y - graph.node(v).height / 2)) + shift;
      const need = ((tracks.get(i - 1) || 1) - 1) * spacing + 2 * margin;
      shift += Math.max(0, need - (top - rows[i - 1].bottom));
    }
    for (const v of row.nodes) graph.node(v).y += shift;
    row.top = Math.min(...row.nodes.map((v) => graph.node(v).y - graph.node(v).height / 2));
    row.bottom = Math.max(...row.nodes.map((v) => graph.node(v).y + graph.node(v).height / 2));
  });
  const trackY = (gap, track) => {
    const count = tracks.get(gap) || 1;
    if (gap < 0) return rows[0].top - margin - (count - 1 - track) * spacing;
    if (gap >= rows.length - 1) return rows[rows.length - 1].bottom + margin + track * spacing;
    const middle = (rows[gap].bottom + rows[gap + 1].top) / 2;
    return middle + (track - (count - 1) / 2) * spacing;
  };
  const routes = new Map();
  const bounds = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  for (const way of ways) {
    const start = arrowStart(graph, shape, way.arrow);
    const end = arrowEnd(graph, shape, way.arrow);
    const yc = trackY(way.gap, way.along.track);
    const points = [start, { x: way.xa, y: start.y }, { x: way.xa, y: yc }];
    if (way.below) {
      end.x += way.shift;
      points.push({ x: end.x, y: yc });
    } else {
      points.push({ x: way.xb, y: yc }, { x: way.xb, y: end.y });
    }
    points.push(end);
    routes.set(way.arrow.key, points);
    for (const p of points) {
      bounds.left = Math.min(bounds.left, p.x);
      bounds.right = Math.max(bounds.right, p.x);
      bounds.top = Math.min(bounds.top, p.y);
      bounds.bottom = Math.max(bounds.bottom, p.y);
    }
  }
  for (const v of graph.nodes()) {
    const n = graph.node(v);
    bounds.left = Math.min(bounds.left, n.x - n.width / 2);
    bounds.right = Math.max(bounds.right, n.x + n.width / 2);
    bounds.top = Math.min(bounds.top, n.y - n.height / 2);
    bounds.bottom = Math.max(bounds.bottom, n.y + n.height / 2);
  }
  return { routes, bounds };
}

function layout(drawing, shape, withLibrary, across = true) {
  drawing.replaceChildren();
  const left = (node) => !withLibrary && shape.holders.has(node) && library(shape.holders.get(node));
  const graph = new dagre.graphlib.Graph({ multigraph: true });
  graph.setGraph({ rankdir: across ? "LR" : "TB", nodesep: 24, ranksep: across ? 56 : 36,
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
    const title = (holder.kind === "static" ? "static: " : "stack: ") + shortName(holder.label);
    holder.title = title;
    // A frame's rows keep room for their values.
    const valueRoom = holder.kind === "frame" ? 16 : 0;
    const longest = Math.max(title.length, ...holder.variables.map((v) => variableName(v.name).length + valueRoom));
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
  // dagre places the boxes by the arrows it is given; it does not route them
  // (routeAcross and routeDown do). A variable or a frame that holds many
  // blocks in turn, as the head of a list does, is placed beside the first it
  // holds; an edge to each would stretch across the whole drawing, and take
  // dagre minutes to lay out. Its other arrows are routed as the rest are.
  const mostLaidOut = 8;
  for (const arrow of shape.arrows.values()) arrow.element = null;
  const drawnArrows = oneArrowEach([...shape.arrows.values()]);
  const arrows = [...shape.arrows.values()].filter((arrow) => !left(arrow.from) && drawnArrows.has(arrow));
  const first = new Map();
  const count = new Map();
  for (const arrow of arrows) {
    if (arrow.tail) continue;
    count.set(arrow.from, (count.get(arrow.from) || 0) + 1);
    const since = arrow.since !== undefined ? arrow.since : Math.min(...arrow.spans.map((span) => span.from));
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
  const room = Math.max(drawing.clientWidth - 16, 200);
  // A long chain runs down the page instead, as a learner's list of a few
  // dozen nodes does; a list of a thousand keeps its row, and scrolls.
  if (across && size.width > 2 * room && shape.blocks.size <= 200) {
    layout(drawing, shape, withLibrary, false);
    return;
  }
  const routed = (across ? routeAcross : routeDown)(graph, shape, arrows);
  const bounds = routed.bounds;
  const [minX, minY] = [Math.floor(bounds.left) - 8, Math.floor(bounds.top) - 8];
  // A drawing up to three times as wide as its place is made to fit; a larger one
  // keeps its size, and scrolls.
  const width = Math.ceil(bounds.right + 8) - minX;
  const height = Math.ceil(bounds.bottom + 8) - minY;
  const scale = width > room && width <= 3 * room ? room / width : 1;
  const picture = svg("svg", { width: Math.floor(width * scale), height: Math.floor(height * scale),
                               viewBox: `${minX} ${minY} ${width} ${height}`, role: "img" }, drawing);
  const defs = svg("defs", {}, picture);
  const marker = svg("marker", { id: "head", viewBox: "0 0 10 10", refX: 9, refY: 5,
                                 markerWidth: 7, markerHeight: 7, orient: "auto-start-reverse" }, defs);
  svg("path", { d: "M0,0 L10,5 L0,10 z", fill: "#333" }, marker);
  // A weak pointer's head is open, as its line is dashed: it does not own.
  const weakMarker = svg("marker", { id: "weak-head", viewBox: "0 0 10 10", refX: 9, refY: 5,
                                     markerWidth: 7, markerHeight: 7, orient: "auto-start-reverse" }, defs);
  svg("path", { d: "M0,0 L10,5 L0,10", fill: "none", stroke: "#6a1b9a", "stroke-width": 1.5 }, weakMarker);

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
    if (holder.kind === "frame") {
      holder.element.setAttribute("data-frame", holder.label);
    } else {
      holder.element.setAttribute("data-holder", holder.kind);
      holder.element.setAttribute("data-name", holder.label);
    }
    const width = graph.node(holder.node).width;
    holder.variables.forEach((variable, i) => {
      const top = holderHead + i * rowHeight;
      const row = svg("g", { class: "variable" + (variable.name === "" ? " none" : ""), "data-variable": variable.name }, holder.element);
      svg("line", { class: "word", x1: 0, x2: width, y1: top, y2: top }, row);
      const name = svg("text", { x: 10, y: top + 11 }, row);
      name.textContent = variableName(variable.name);
      if (holder.kind === "frame") variable.value = svg("text", { class: "value", x: width - 6, y: top + 11 }, row);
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
    // Where a block drawn lost was lost, one click away.
    block.cause = svg("a", { class: "cause" }, block.element);
    svg("text", { x: graph.node(block.node).width - 6, y: 33 }, block.cause).textContent = "why \u25B8";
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
  // Each arrow on the way routed for it, drawn once for the whole run.
  for (const arrow of arrows) {
    const group = svg("g", { class: "arrow", "data-from": arrow.dataFrom, "data-to": arrow.to }, picture);
    if (arrow.tail) {
      const row = rowAt(arrow.tail.block.rows, arrow.tail.offset);
      group.setAttribute("data-offset", arrow.tail.offset);
      if (arrow.tail.block.type && arrow.tail.block.rows[row]) group.setAttribute("data-member", arrow.tail.block.rows[row].member);
      markArrow(arrow, group);
    } else {
      group.setAttribute("data-name", arrow.name);
      const holder = shape.holders.get(arrow.from);
      if (holder.kind === "stack" || holder.kind === "frame") {
        group.setAttribute("data-function", holder.label);
        group.setAttribute("data-variable", arrow.variable);
      }
    }
    if (arrow.at !== null && arrow.at !== undefined) group.setAttribute("data-at", arrow.at);
    const weak = isWeak(arrow);
    if (weak) group.setAttribute("data-weak", "");
    const points = routed.routes.get(arrow.key);
    const path = points.map((p, i) => (i === 0 ? "M" : "L") + p.x.toFixed(1) + "," + p.y.toFixed(1)).join(" ");
    svg("path", { d: path, "marker-end": weak ? "url(#weak-head)" : "url(#head)" }, group);
    arrow.element = group;
  }
}

// The values a block's members held at the step's look, or at a line step's record.
function valuesAt(block, step, record) {
  let found = null;
  for (const entry of block.values || []) {
    if (record ? entry.t <= record.t : entry.from <= step) found = entry.values;
  }
  return found;
}

// Marks an element changed by the line before, with what it held; undefined
// takes the mark away.
function markChange(element, was) {
  if (was === undefined) {
    element.removeAttribute("data-changed");
    element.removeAttribute("data-was");
    return;
  }
  element.setAttribute("data-changed", "");
  element.setAttribute("data-was", was);
}

// The frame of a record's stack that a frame's box draws, or undefined.
function frameIn(record, holder) {
  const frame = record && record.stack[holder.depth];
  return frame && frame.name === holder.label ? frame : undefined;
}

// A line step drawn as it is: its frames with their variables, the arrows
// from blocks and static storage as its record found them, and what the line
// before it changed.
function showLineStep(shape, record, before) {
  const fromFrames = frameArrowsAt(record);
  const changedRows = new Map();
  const targets = (arrow, at) => (at && drawnAt(arrow.lineSpans, at.first) ? arrow.to : null);
  for (const arrow of shape.arrows.values()) {
    const shown = (arrow.lineSpans.length > 0 ? drawnAt(arrow.lineSpans, record.first) : fromFrames.has(arrow.key)) &&
                  shape.blocks.get(arrow.held).released > record.n;
    if (arrow.element) arrow.element.toggleAttribute("hidden", !shown);
    // A block drawn lost is no longer read: its arrows went with it, not by the line.
    if (!arrow.tail || !before || arrow.tail.block.element.getAttribute("data-state") === "lost") continue;
    const row = arrow.tail.block.rows[rowAt(arrow.tail.block.rows, arrow.tail.offset)];
    if (!row || !row.element) continue;
    const entry = changedRows.get(row.element) || { now: [], then: [] };
    const [now, then] = [targets(arrow, record), targets(arrow, before)];
    if (now) entry.now.push(now);
    // An arrow to a block released since went with the release, not with the line.
    if (then && arrow.tail && shape.blocks.get(arrow.held).released > record.n) entry.then.push(then);
    changedRows.set(row.element, entry);
  }
  for (const [element, { now, then }] of changedRows) {
    if (now.join() !== then.join()) markChange(element, then.length > 0 ? then.join(" ") : "null");
  }
  for (const holder of shape.holders.values()) {
    if (!holder.element) continue;
    if (holder.kind !== "frame") {
      holder.element.toggleAttribute("hidden", holder.kind === "stack" || !drawnAt(holder.lineSpans, record.first));
      continue;
    }
    const frame = frameIn(record, holder);
    holder.element.toggleAttribute("hidden", !frame);
    if (!frame) continue;
    const earlier = frameIn(before, holder);
    for (const variable of holder.variables) {
      const found = frame.vars.find(([name]) => name === variable.name);
      const element = variable.element;
      element.toggleAttribute("hidden", !found);
      markChange(element, undefined);
      element.removeAttribute("data-value");
      if (!found) continue;
      const value = found[1];
      const text = valueText(value);
      variable.value.textContent = text;
      element.classList.toggle("absent", value === 0);
      const object = Array.isArray(value) && typeof value[0] === "string";
      if (typeof value === "string" || value === null || object) element.setAttribute("data-value", text);
      const was = earlier && earlier.vars.find(([name]) => name === variable.name);
      const released = typeof value === "string" && Array.isArray(was && was[1]) &&
                       value === "#" + was[1][0] + ", released";
      if (was && !released && JSON.stringify(was[1]) !== JSON.stringify(value) && valueText(was[1]) !== "") {
        markChange(element, valueText(was[1]));
      }
    }
  }
}

// What dropped a block found lost at line step `now`, where the line step
// before, `then`, still held it: a frame's variable, "car_ptr", or a member
// of a block that a variable points to, "head->next".
function droppedBy(shape, then, now, lost) {
  const before = frameArrowsAt(then);
  const after = frameArrowsAt(now);
  for (const arrow of shape.arrows.values()) {
    if (!lost.has(arrow.held)) continue;
    if (!arrow.tail && arrow.lineSpans.length === 0) {
      if (before.has(arrow.key) && !after.has(arrow.key)) return arrow.variable;
      continue;
    }
    if (!drawnAt(arrow.lineSpans, then.first) || drawnAt(arrow.lineSpans, now.first)) continue;
    if (!arrow.tail) return arrow.name;
    const holder = arrow.tail.block;
    if (lost.has(holder.number)) continue;
    const row = holder.rows[rowAt(holder.rows, arrow.tail.offset)];
    const member = row ? row.member : "+" + arrow.tail.offset;
    for (let f = now.stack.length - 1; f >= 0; --f) {
      const variable = now.stack[f].vars.find(([, value]) => Array.isArray(value) && value[0] === holder.number);
      if (variable) return variable[0] + "->" + member;
    }
    return "#" + holder.number + " " + member;
  }
  return null;
}

// For each block found lost at a line step: the line step of the line that
// lost it, the one before, and what dropped it.
function lossCauses(shape, flat) {
  // Each record counts in the line step it is one of, the first of those merged.
  let group = -1;
  for (const record of run.lines) {
    if (record.place !== undefined) group = record.place;
    record.group = group;
  }
  for (const record of run.lines) {
    for (const [number, named] of record.named) {
      const block = shape.blocks.get(number);
      const at = run.lines[named] ? run.lines[named].group : -1;
      if (!block || at < 0 || at + 1 >= flat.length || at + 1 > record.group) continue;
      block.lostFrom = at + 1;
      block.causeAt = flat[at].address;
      block.lostBy = droppedBy(shape, flat[at], flat[at + 1], new Set([number]));
    }
  }
  for (let i = 1; i < flat.length; ++i) {
    const [then, now] = [flat[i - 1], flat[i]];
    const lost = new Set(now.lost.filter((number) => {
      const block = shape.blocks.get(number);
      return block && block.causeAt === undefined && stateAt(block, then.n, then) !== "lost";
    }));
    if (lost.size === 0) continue;
    const by = droppedBy(shape, then, now, lost);
    for (const number of lost) {
      const block = shape.blocks.get(number);
      block.causeAt = then.address;
      block.lostBy = by;
    }
  }
}

// Where the heap stops the run at a block, the link to the step that the
// fault comes from: its delete, for a use after it or a second one; else its new.
function faultCause(shape, block, end) {
  if (!block) return;
  const step = block.released !== never ? block.released : block.made;
  const event = run.events[step];
  const link = document.createElement("a");
  link.id = "cause";
  link.href = link.dataset.cause = "#step=" + step;
  link.textContent = ` Its ${event.what} at ${event.where || "an unknown line"}, step ${step} \u25B8`;
  end.after(link);
  end.cause = link;
}

function describe(step) {
  if (step === 0) return "Before the first allocation or release.";
  const event = run.events[step];
  if (!event) return "";
  const what = event.what.startsWith("new") ? `${event.what} #${event.number}, ${bytes(event.size)}`
                                             : `${event.what} #${event.number}`;
  return `After ${what}, up to the heap's next call${step === run.steps ? " or the end" : ""}.`;
}

// The program's files, every one the run named, each a tab at the top of the
// pane, and the pane's views below it. A view shows one file, scrolled to
// the lines it marks; a file shown in two views at once, as the step's line
// and the look's far apart in it, has a list of its lines for each.
const mostViews = 3;

function sourceLists() {
  const place = document.getElementById("source");
  const files = new Map();
  const tabs = document.createElement("nav");
  tabs.className = "files";
  tabs.setAttribute("aria-label", "the program's files");
  place.appendChild(tabs);
  const pane = { place, files, tabs, views: [], chosen: null, shown: null };
  for (const [name, source] of run.sources) {
    const tab = document.createElement("button");
    tab.type = "button";
    tab.dataset.file = name;
    tab.textContent = name;
    tab.title = "Show " + name + " in a view of its own";
    // A file of the learner's choice stays open beside the step's, until asked again.
    tab.onclick = () => {
      pane.chosen = pane.chosen === name ? null : name;
      if (pane.shown) showSources(pane, pane.shown);
    };
    tabs.appendChild(tab);
    const count = (source.text || "").replace(/\n$/, "").split("\n").length;
    files.set(name, { name, source, tab, copies: [], count: source.text === null ? 0 : count });
  }
  for (let i = 0; i <= mostViews; ++i) {
    const view = document.createElement("div");
    view.className = "view";
    view.hidden = true;
    place.appendChild(view);
    pane.views.push(view);
  }
  if (run.sourcesCut) {
    const note = document.createElement("p");
    note.className = "note";
    note.textContent = "The page keeps the first 20 of the program's files.";
    place.appendChild(note);
  }
  place.hidden = files.size === 0;
  return pane;
}

// The lines of one file, made the first time a view shows it.
function fileCopy(file, k) {
  if (file.copies[k]) return file.copies[k];
  const { name, source } = file;
  const element = document.createElement("div");
  element.className = "file";
  element.dataset.file = name;
  const title = document.createElement("h2");
  title.textContent = name;
  element.appendChild(title);
  const notes = [];
  if (source.text === null) notes.push("This file could not be read as the run began.");
  if (source.newer) notes.push("This file is newer than the program: its lines may not be those the program was built from.");
  if (source.cut) notes.push("Only its first 64 KiB are kept.");
  for (const text of notes) {
    const note = document.createElement("p");
    note.className = "note";
    note.textContent = text;
    element.appendChild(note);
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
  element.appendChild(list);
  file.copies[k] = { element, title, lines };
  return file.copies[k];
}

const markNames = ["data-line-step", "data-current", "data-looked"];

// The pane at one step: `marks` are the line step's line, the step's and the
// look's, each { file, line, attribute } or null. Each file marked gets a
// view, in that order, and so does a line of it too far from the others to
// be seen with them, up to three views; the learner's chosen file one more.
// Each view is scrolled to show its lines, and a line brought into view
// carries data-in-view, as it is at this size of the window.
function showSources(pane, marks) {
  pane.shown = marks;
  const wanted = marks.filter((mark) => mark && pane.files.has(mark.file) &&
                                        mark.line >= 1 && mark.line <= pane.files.get(mark.file).count);
  // Views as [file, lines], split where the lines do not fit in one view.
  const groups = [];
  for (const mark of wanted) {
    const group = groups.find((g) => g.file === mark.file);
    if (group) group.lines.push(mark.line);
    else groups.push({ file: mark.file, lines: [mark.line] });
  }
  if (pane.chosen && !groups.some((g) => g.file === pane.chosen)) groups.push({ file: pane.chosen, lines: [], chosen: true });
  const display = (list) => {
    const used = new Map();
    pane.views.forEach((view, k) => {
      const group = list[k];
      view.hidden = !group;
      if (!group) { view.replaceChildren(); return; }
      const file = pane.files.get(group.file);
      const seen = used.get(file) || 0;
      used.set(file, seen + 1);
      const copy = fileCopy(file, seen);
      group.copy = copy;
      if (view.firstChild !== copy.element) view.replaceChildren(copy.element);
    });
  };
  const lineHeight = (group) => parseFloat(getComputedStyle(group.copy.element).lineHeight) || 17;
  const room = (k, group) => pane.views[k].clientHeight - group.copy.title.offsetHeight - 2 * lineHeight(group);
  let list = groups.slice(0, mostViews + (pane.chosen ? 1 : 0));
  display(list);
  // A file's lines too far apart for its view take two, where the pane has
  // room for views of a few lines each; in a small window, one view shows the
  // most telling line, the first marked.
  const fewest = 3;
  for (let k = 0; k < list.length && list.length < mostViews; ++k) {
    const group = list[k];
    if (group.lines.length < 2) continue;
    const height = lineHeight(group);
    // Where each line is drawn, a long one wrapped.
    const y = (line) => group.copy.lines.get(line).offsetTop;
    const span = (lines) => Math.max(...lines.map(y)) - Math.min(...lines.map(y)) + height;
    const space = room(k, group);
    if (span(group.lines) <= space) continue;
    const total = list.reduce((sum, _, i) => sum + pane.views[i].clientHeight, 0);
    if (total / (list.length + 1) - group.copy.title.offsetHeight < fewest * height) break;
    const first = group.lines[0];
    const near = group.lines.filter((line) => line === first || span([first, line]) <= space / 2);
    const far = group.lines.filter((line) => !near.includes(line));
    list = [...list.slice(0, k), { file: group.file, lines: near }, { file: group.file, lines: far }, ...list.slice(k + 1)];
    display(list);
  }
  for (const file of pane.files.values()) {
    file.tab.classList.toggle("shown", list.some((group) => group.file === file.name));
    for (const copy of file.copies) {
      if (!copy) continue;
      for (const marked of copy.element.querySelectorAll("[data-current], [data-looked], [data-line-step], [data-in-view]")) {
        for (const name of [...markNames, "data-in-view"]) marked.removeAttribute(name);
      }
    }
  }
  // Every view of a file marks all its lines: a reader sees each where it is.
  for (const mark of wanted) {
    for (const copy of pane.files.get(mark.file).copies) {
      const line = copy && copy.lines.get(mark.line);
      if (line) line.setAttribute(mark.attribute, "");
    }
  }
  list.forEach((group, k) => {
    const view = pane.views[k];
    const items = group.lines.map((line) => group.copy.lines.get(line)).filter(Boolean);
    if (items.length === 0) { view.scrollTop = 0; return; }
    const title = group.copy.title.offsetHeight;
    // All the view's lines, where they fit; else the first, the most telling.
    let top = Math.min(...items.map((item) => item.offsetTop));
    let bottom = Math.max(...items.map((item) => item.offsetTop + item.offsetHeight));
    if (bottom - top > view.clientHeight - title) [top, bottom] = [items[0].offsetTop, items[0].offsetTop + items[0].offsetHeight];
    view.scrollTop = Math.max(0, (top + bottom) / 2 - title - (view.clientHeight - title) / 2);
    const shown = view.getBoundingClientRect();
    for (const item of group.copy.element.querySelectorAll("[data-current], [data-looked], [data-line-step]")) {
      const at = item.getBoundingClientRect();
      if (at.top >= shown.top + title - 1 && at.bottom <= shown.top + view.clientHeight + 1) item.setAttribute("data-in-view", "");
    }
  });
}

// "car.hpp:21" as its file and line.
function placeOf(where) {
  const match = /^(.*):(\d+)$/.exec(where || "");
  return match ? { file: match[1], line: Number(match[2]) } : null;
}

function start() {
  const shape = model();
  orderArrows(shape);
  const pane = sourceLists();
  const printed = lines();
  const faultLine = printed.find((line) => line.stream === "fault");
  // The heap's line that says it stops stepping through the lines, if any.
  const steppingStopped = printed.find((line) => line.stream === "heap" && /no longer steps through/.test(line.text));
  const faultBlock = faultLine && /#(\d+)/.exec(faultLine.text);
  // Where the fault was, "main.cpp:15" at the end of its line: at the last
  // step, the line where the heap looked is the fault's.
  const faultAt = faultLine && / at (\S+:\d+)\s*$/.exec(faultLine.text);
  const faultPlace = faultAt ? placeOf(faultAt[1]) : null;
  const last = run.steps;
  const within = lineSteps(last);
  const flat = [];
  within.forEach((records, n) => records.forEach((record, i) => {
    record.place = flat.length;
    record.address = "#step=" + n + "." + (i + 1);
    flat.push(record);
  }));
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
  document.getElementById("legend-weak").hidden = !drawing.querySelector("g.arrow[data-weak]");
  document.getElementById("legend-link").hidden = !drawing.querySelector("g.arrow.link");
  lossCauses(shape, flat);

  const end = document.getElementById("end");
  if (run.end && run.end.kind === "bound") {
    end.textContent = `The page stops at step ${run.end.n}; the run went on past it.`;
  } else if (run.end && run.end.kind === "fault") {
    end.textContent = "The heap stopped the run here.";
    faultCause(shape, faultBlock && shape.blocks.get(Number(faultBlock[1])), end);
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
    // What the line before changed is marked: the line step before, in the run's order.
    const before = lineStep && lineStep.place > 0 ? flat[lineStep.place - 1] : null;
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
      const values = valuesAt(block, step, lineStep);
      const valuesBefore = lineStep && before ? valuesAt(block, before.n, before) : values;
      const lostHere = Boolean(lineStep) && state === "lost";
      if (lostHere && block.lostBy) element.setAttribute("data-lost-by", block.lostBy);
      else element.removeAttribute("data-lost-by");
      const cause = lostHere ? block.causeAt || (block.lost <= step ? "#step=" + block.lost : null) : null;
      block.cause.toggleAttribute("hidden", !cause);
      if (cause) {
        block.cause.setAttribute("data-cause", cause);
        block.cause.setAttribute("href", cause);
      }
      block.rows.forEach((row, i) => {
        if (row.element) markChange(row.element, undefined);
        if (!row.value) return;
        const value = values ? values[i] : undefined;
        const was = valuesBefore ? valuesBefore[i] : undefined;
        if (lineStep && typeof was === "string" && was !== value) markChange(row.element, was);
        showValue(row, value);
      });
      element.classList.toggle("changed", block.number === changed);
      const faulty = step === last && faultBlock && Number(faultBlock[1]) === block.number;
      element.toggleAttribute("data-fault", Boolean(faulty));
    }
    if (lineStep) showLineStep(shape, lineStep, before);
    else {
      for (const arrow of shape.arrows.values()) {
        if (arrow.element) arrow.element.toggleAttribute("hidden", !drawnAt(arrow.spans, step));
      }
      for (const holder of shape.holders.values()) {
        if (!holder.element) continue;
        holder.element.toggleAttribute("hidden", holder.kind === "frame" || !drawnAt(holder.spans, step));
        for (const variable of holder.variables) {
          variable.element.classList.toggle("idle", !drawnAt(variable.spans, step));
        }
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
    const looked = step < last ? placeOf(run.events[step + 1] ? run.events[step + 1].where : "") : faultPlace;
    const at = lineStep ? { file: lineStep.file, line: lineStep.line } : null;
    let what = describe(step);
    if (lineStep) {
      what += ` Within it, the program is at ${lineStep.file}:${lineStep.line}, the line marked green,` +
              " drawn as it is there, before the line runs; what the line before changed is marked.";
    }
    if (shape.unlooked.has(step)) what += " The heap did not look for pointers at this step.";
    if (steppingStopped && step >= steppingStopped.step) {
      what += ` From step ${steppingStopped.step} on the heap no longer steps through the program's lines` +
              " (its line says why): each step is drawn as the heap's calls found it.";
    }
    if (run.linesCut !== null && step >= run.linesCut) {
      what += ` The page keeps the run's first ${run.lines.length} line steps, the last of them within step ${run.linesCut}.`;
    }
    document.getElementById("what").textContent = what;
    end.hidden = step !== last || end.textContent === "";
    // Once the words above it are set, the pane knows its height.
    const marked = (place, attribute) => (place ? { ...place, attribute } : null);
    showSources(pane, [marked(at, "data-line-step"), marked(current, "data-current"), marked(looked, "data-looked")]);
    if (end.cause) end.cause.hidden = end.hidden;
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
  window.addEventListener("resize", () => showSources(pane, pane.shown));
  show(...fromAddress());
}

document.addEventListener("DOMContentLoaded", start);
