// The code editor behind CodeViewer: one CodeMirror view whose settings follow the props.
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { bracketMatching, defaultHighlightStyle, foldGutter, foldKeymap, indentUnit, syntaxHighlighting } from "@codemirror/language";
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import { oneDark } from "@codemirror/theme-one-dark";
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from "@codemirror/view";
import { useEffect, useRef } from "react";
import { bracketPairColours } from "./bracketColours";
import { loadLanguage } from "./languages";

export interface CodeMirrorEditorProps {
  code: string;
  language: string;
  readOnly: boolean;
  showLineNumbers: boolean;
  dark: boolean;
  onChange?(text: string): void;
}

const FONT_FAMILY = "'JetBrains Mono', 'Fira Code', 'Cascadia Code', Menlo, monospace";

const baseTheme = EditorView.theme({
  "&": { height: "100%", fontSize: "13px", fontWeight: "500" },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": { fontFamily: FONT_FAMILY, overflow: "auto" },
  ".cm-content": { padding: "8px 0" },
  ".cm-scroller::-webkit-scrollbar": { width: "8px", height: "8px" },
  ".cm-scroller::-webkit-scrollbar-thumb": { background: "var(--gray-a6)", borderRadius: "4px" },
});

const lightTheme: Extension = [syntaxHighlighting(defaultHighlightStyle, { fallback: true })];

const gutters = (show: boolean): Extension => (show ? [lineNumbers(), highlightActiveLineGutter(), foldGutter()] : [foldGutter()]);

const editable = (readOnly: boolean): Extension => [EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)];

export default function CodeMirrorEditor(props: CodeMirrorEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView>(undefined);
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;
  const compartments = useRef({ language: new Compartment(), theme: new Compartment(), gutters: new Compartment(), editable: new Compartment() });
  const initial = useRef(props);

  useEffect(() => {
    const { language, theme, gutters: gutterSlot, editable: editableSlot } = compartments.current;
    const first = initial.current;
    const created = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: first.code,
        extensions: [
          baseTheme,
          theme.of(first.dark ? oneDark : lightTheme),
          gutterSlot.of(gutters(first.showLineNumbers)),
          editableSlot.of(editable(first.readOnly)),
          language.of([]),
          history(),
          bracketMatching(),
          bracketPairColours,
          highlightActiveLine(),
          EditorView.lineWrapping,
          EditorState.tabSize.of(2),
          indentUnit.of("  "),
          keymap.of([...defaultKeymap, ...historyKeymap, ...foldKeymap]),
          EditorView.updateListener.of((update) => {
            if (update.docChanged) onChange.current?.(update.state.doc.toString());
          }),
        ],
      }),
    });
    view.current = created;
    return () => {
      created.destroy();
      view.current = undefined;
    };
  }, []);

  useEffect(() => {
    const current = view.current;
    if (!current) return;
    const text = current.state.doc.toString();
    // The editor's own edits come back as props; only a new text from outside replaces the document.
    if (text !== props.code) current.dispatch({ changes: { from: 0, to: current.state.doc.length, insert: props.code } });
  }, [props.code]);

  useEffect(() => {
    let live = true;
    const slot = compartments.current.language;
    const pending = loadLanguage(props.language);
    if (!pending) view.current?.dispatch({ effects: slot.reconfigure([]) });
    else
      pending
        .then((support) => {
          if (live) view.current?.dispatch({ effects: slot.reconfigure(support) });
        })
        .catch((error) => console.error("Failed to load the highlighting of", props.language, error));
    return () => {
      live = false;
    };
  }, [props.language]);

  useEffect(() => {
    view.current?.dispatch({ effects: compartments.current.theme.reconfigure(props.dark ? oneDark : lightTheme) });
  }, [props.dark]);
  useEffect(() => {
    view.current?.dispatch({ effects: compartments.current.gutters.reconfigure(gutters(props.showLineNumbers)) });
  }, [props.showLineNumbers]);
  useEffect(() => {
    view.current?.dispatch({ effects: compartments.current.editable.reconfigure(editable(props.readOnly)) });
  }, [props.readOnly]);

  return <div ref={host} className="code-viewer-editor" data-language={props.language} />;
}
