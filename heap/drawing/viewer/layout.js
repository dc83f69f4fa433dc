// The drawing of the whole run, laid out once by dagre: a box for every
// block and holder, a row for every member or variable, and every arrow.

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
    // A frame's rows keep room for their values, the longest each shows.
    const room = (v) => (holder.kind === "frame" ? Math.max(16, (v.room || 0) + 3) : 0);
    const longest = Math.max(title.length, ...holder.variables.map((v) => variableName(v.name).length + room(v)));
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
