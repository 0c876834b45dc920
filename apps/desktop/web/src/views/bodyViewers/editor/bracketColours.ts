// Bracket-pair colouring: each bracket in the visible ranges takes one of three colours after
// its nesting depth, read from the syntax tree (so brackets inside strings stay plain).
import { syntaxTree } from "@codemirror/language";
import { RangeSetBuilder } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";

const OPENING = new Set(["{", "[", "("]);
const CLOSING = new Set(["}", "]", ")"]);
const DEPTH_COLOURS = 3;
const depthMarks = Array.from({ length: DEPTH_COLOURS }, (_, depth) => Decoration.mark({ class: `cm-bracket-depth-${depth}` }));

function bracketDecorations(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  const tree = syntaxTree(view.state);
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter: (node) => {
        if (!OPENING.has(node.name) && !CLOSING.has(node.name)) return;
        let depth = 0;
        for (let parent = node.node.parent; parent; parent = parent.parent) {
          const first = parent.firstChild;
          if (first && OPENING.has(first.name)) depth++;
        }
        builder.add(node.from, node.to, depthMarks[(Math.max(1, depth) - 1) % DEPTH_COLOURS]);
      },
    });
  }
  return builder.finish();
}

export const bracketPairColours = [
  ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = bracketDecorations(view);
      }
      update(update: ViewUpdate) {
        if (update.docChanged || update.viewportChanged || syntaxTree(update.startState) !== syntaxTree(update.state))
          this.decorations = bracketDecorations(update.view);
      }
    },
    { decorations: (plugin) => plugin.decorations },
  ),
  EditorView.baseTheme({
    "&light .cm-bracket-depth-0": { color: "#b08800" },
    "&light .cm-bracket-depth-1": { color: "#a626a4" },
    "&light .cm-bracket-depth-2": { color: "#0b7fc7" },
    "&dark .cm-bracket-depth-0": { color: "#ffd700" },
    "&dark .cm-bracket-depth-1": { color: "#da70d6" },
    "&dark .cm-bracket-depth-2": { color: "#179fff" },
  }),
];
