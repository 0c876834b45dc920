// A code view (or, with readOnly false, a small editor) that fills its container. The editor
// itself is a separate chunk, fetched from the embedded assets the first time one is shown.
import { lazy, Suspense, useMemo } from "react";
import { useThemeSwitcher } from "../../preferences/themeSwitcher";

const loadEditor = () => import("./editor/CodeMirrorEditor");
const CodeMirrorEditor = lazy(loadEditor);

/** Fetches the editor's chunk ahead of its first use (a large body about to be shown, say). */
export function preloadCodeViewer(): void {
  void loadEditor().catch(() => {
    // Reported by the viewer itself when it is shown.
  });
}

// While the editor's chunk loads the text shows as it is; a long one only in part, since laying out
// megabytes of text in one element takes the browser longer than the editor takes to arrive.
const FALLBACK_CHARS = 64 * 1024;

export interface CodeViewerProps {
  code?: string;
  language?: string;
  readOnly?: boolean;
  onChange?(text: string): void;
  showLineNumbers?: boolean;
}

export function CodeViewer({ code, language, readOnly = true, onChange, showLineNumbers = true }: CodeViewerProps) {
  const { resolvedTheme } = useThemeSwitcher();
  return (
    <div className="code-viewer" data-testid="code-viewer">
      <Suspense fallback={<pre className="code-viewer-fallback">{(code ?? "").slice(0, FALLBACK_CHARS)}</pre>}>
        <CodeMirrorEditor
          code={code ?? ""}
          language={language || "text"}
          readOnly={readOnly}
          showLineNumbers={showLineNumbers}
          dark={resolvedTheme === "dark"}
          onChange={onChange}
        />
      </Suspense>
    </div>
  );
}

/** An editable body for the breakpoint window and the rule editors: the same lazy editor. */
export function BodyEditor(props: { value: string; onChange(text: string): void; language?: string; showLineNumbers?: boolean }) {
  return <CodeViewer code={props.value} language={props.language} readOnly={false} onChange={props.onChange} showLineNumbers={props.showLineNumbers} />;
}

function indentJson(json: string): string {
  try {
    return JSON.stringify(JSON.parse(json), null, 2);
  } catch {
    // Not JSON after all: shown as it came.
    return json;
  }
}

export function JsonViewer({ json }: { json: string }) {
  const shown = useMemo(() => indentJson(json), [json]);
  return <CodeViewer code={shown} language="json" />;
}
