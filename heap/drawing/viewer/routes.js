// The routes of the arrows: each leaves its row to the right, runs in the
// gaps between the boxes, and ends at the row it points to, over no text.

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

// What the boxes and the routes of a drawing cover.
function boundsOf(graph, routes) {
  const bounds = { left: Infinity, right: -Infinity, top: Infinity, bottom: -Infinity };
  const cover = (left, right, top, bottom) => {
    bounds.left = Math.min(bounds.left, left);
    bounds.right = Math.max(bounds.right, right);
    bounds.top = Math.min(bounds.top, top);
    bounds.bottom = Math.max(bounds.bottom, bottom);
  };
  for (const points of routes.values()) {
    for (const p of points) cover(p.x, p.x, p.y, p.y);
  }
  for (const v of graph.nodes()) {
    const n = graph.node(v);
    cover(n.x - n.width / 2, n.x + n.width / 2, n.y - n.height / 2, n.y + n.height / 2);
  }
  return bounds;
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
  }
  return { routes, bounds: boundsOf(graph, routes) };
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
  }
  return { routes, bounds: boundsOf(graph, routes) };
}
