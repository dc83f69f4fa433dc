// The rows of a box: a block's members by name, or its words, a standard
// type as one row of its own terms, and the value each row shows.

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
