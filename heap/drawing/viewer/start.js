// The page once read: the drawing laid out, and the buttons, keys and
// address that move it from step to step.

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
        if (arrow.element) arrow.element.toggleAttribute("hidden", !drawnAt(arrow.spans, step) || fromAnUnmadeRow(arrow));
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
