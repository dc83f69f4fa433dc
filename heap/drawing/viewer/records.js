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
