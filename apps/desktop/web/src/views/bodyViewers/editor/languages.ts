// Highlighting rules per language, each in its own chunk, loaded when a body first needs it.
import type { Extension } from "@codemirror/state";

const loaders: Record<string, () => Promise<Extension>> = {
  json: () => import("@codemirror/lang-json").then((m) => m.json()),
  javascript: () => import("@codemirror/lang-javascript").then((m) => m.javascript()),
  typescript: () => import("@codemirror/lang-javascript").then((m) => m.javascript({ typescript: true })),
  html: () => import("@codemirror/lang-html").then((m) => m.html()),
  css: () => import("@codemirror/lang-css").then((m) => m.css()),
  xml: () => import("@codemirror/lang-xml").then((m) => m.xml()),
  yaml: () => import("@codemirror/lang-yaml").then((m) => m.yaml()),
};

/** The language support of a name; "text", "textplain", "http" and unknown names have none. */
export function loadLanguage(name: string): Promise<Extension> | undefined {
  return loaders[name]?.();
}
