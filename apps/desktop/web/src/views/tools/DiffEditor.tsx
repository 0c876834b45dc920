// The side-by-side comparison: a CodeMirror merge view whose two sides are both editable. Loaded as
// its own chunk the first time the text comparison is shown.
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { MergeView } from "@codemirror/merge";
import { Compartment, type Extension } from "@codemirror/state";
import { oneDark } from "@codemirror/theme-one-dark";
import { EditorView, keymap, lineNumbers } from "@codemirror/view";
import { useEffect, useRef } from "react";
import { loadLanguage } from "../bodyViewers/editor/languages";

export interface DiffEditorProps {
  original: string;
  modified: string;
  language: string;
  dark: boolean;
  onOriginalChange(text: string): void;
  onModifiedChange(text: string): void;
}

const diffTheme = EditorView.theme({
  "&": { fontSize: "14px", height: "100%" },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": { fontFamily: "'JetBrains Mono', 'Fira Code', Menlo, monospace" },
});

const themeOf = (dark: boolean): Extension => (dark ? oneDark : syntaxHighlighting(defaultHighlightStyle, { fallback: true }));

type Side = "a" | "b";

export default function DiffEditor(props: DiffEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const merge = useRef<MergeView>(undefined);
  const handlers = useRef({ a: props.onOriginalChange, b: props.onModifiedChange });
  handlers.current = { a: props.onOriginalChange, b: props.onModifiedChange };
  const slots = useRef({ language: new Compartment(), theme: new Compartment() });
  const initial = useRef(props);

  useEffect(() => {
    const first = initial.current;
    const side = (name: Side, doc: string) => ({
      doc,
      extensions: [
        lineNumbers(),
        history(),
        EditorView.lineWrapping,
        keymap.of([...defaultKeymap, ...historyKeymap]),
        diffTheme,
        slots.current.theme.of(themeOf(first.dark)),
        slots.current.language.of([]),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) handlers.current[name](update.state.doc.toString());
        }),
      ],
    });
    const view = new MergeView({ a: side("a", first.original), b: side("b", first.modified), parent: host.current!, gutter: true });
    merge.current = view;
    return () => {
      view.destroy();
      merge.current = undefined;
    };
  }, []);

  // A text from outside replaces a side only when it differs, so the user's own edits are not reset.
  useEffect(() => replaceWhenDifferent(merge.current?.a, props.original), [props.original]);
  useEffect(() => replaceWhenDifferent(merge.current?.b, props.modified), [props.modified]);

  useEffect(() => {
    const views = merge.current ? [merge.current.a, merge.current.b] : [];
    for (const view of views) view.dispatch({ effects: slots.current.theme.reconfigure(themeOf(props.dark)) });
  }, [props.dark]);

  useEffect(() => {
    let live = true;
    const apply = (support: Extension) => {
      const views = merge.current ? [merge.current.a, merge.current.b] : [];
      for (const view of views) view.dispatch({ effects: slots.current.language.reconfigure(support) });
    };
    const pending = loadLanguage(props.language);
    if (!pending) apply([]);
    else
      pending
        .then((support) => live && apply(support))
        .catch((error) => console.error("Failed to load the highlighting of", props.language, error));
    return () => {
      live = false;
    };
  }, [props.language]);

  return <div ref={host} className="tool-diff-editor" data-testid="diff-editor" />;
}

function replaceWhenDifferent(view: EditorView | undefined, text: string) {
  if (!view || view.state.doc.toString() === text) return;
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}
