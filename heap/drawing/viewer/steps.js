// What one step or line step shows of the drawing: the values then, what the
// line before changed, the frames of a line step, and the causes of losses.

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

// Whether an arrow leaves a row of a vector's storage past its size: what
// lies there is no element, though it may still hold a pointer, as the
// last one that pop_back() left behind.
function fromAnUnmadeRow(arrow) {
  if (!arrow.tail) return false;
  const row = arrow.tail.block.rows[rowAt(arrow.tail.block.rows, arrow.tail.offset)];
  return Boolean(row && row.element && row.element.classList.contains("unmade"));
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
                  shape.blocks.get(arrow.held).released > record.n && !fromAnUnmadeRow(arrow);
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
      block.lostFromStep = flat[at + 1].n;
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
