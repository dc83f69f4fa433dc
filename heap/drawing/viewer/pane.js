// The code pane: every file the run named, and a view for each marked line.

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
