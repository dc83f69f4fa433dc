// What the records say of the whole run: every block, frame and variable
// that any step draws, each with the steps it is drawn at, and the line steps
// in the run's order.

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
        let variable = holder.variables.find((v) => v.name === name);
        if (!variable) {
          variable = { name, spans: [], room: 0 };
          holder.variables.push(variable);
        }
        // Its row keeps room for the longest value it shows, as a vector's summary.
        variable.room = Math.max(variable.room || 0, (valueText(value) || "").length);
        // A third element, 1, marks a weak_ptr's pointer.
        for (const [held, at, weak] of pointersOf(value)) {
          if (!blocks.has(held)) continue;
          const key = node + "." + name + ">" + held + "^" + at;
          if (!arrows.has(key)) {
            arrows.set(key, { key, from: node, to: "#" + held, held, tail: null, variable: name, at,
                              dataFrom: "stack", name: frame.name, spans: [], lineSpans: [],
                              since: record.first, weak: weak === 1 });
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
// step after the line that lost it, and at every step after that line step.
function stateAt(block, step, lineStep) {
  if (block.released <= step) return "released";
  if (lineStep && block.lostFrom !== undefined && lineStep.place >= block.lostFrom) return "lost";
  if (!lineStep && block.lostFromStep !== undefined && block.lostFromStep < step) return "lost";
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
