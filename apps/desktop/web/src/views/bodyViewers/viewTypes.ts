// View types of a body, their labels, and the type a Content-Type value suggests.

export type ViewType =
  | "text"
  | "json"
  | "hex"
  | "xml"
  | "html"
  | "css"
  | "javascript"
  | "image"
  | "video"
  | "audio"
  | "font"
  | "pdf"
  | "yaml"
  | "http"
  | "textplain"
  | "unknown";

export const VIEW_TYPE_LABELS: Record<ViewType, string> = {
  text: "Text",
  json: "JSON",
  hex: "Hex",
  xml: "XML",
  html: "HTML",
  css: "CSS",
  javascript: "JS",
  image: "Image",
  video: "Video",
  audio: "Audio",
  font: "Font",
  pdf: "PDF",
  yaml: "YAML",
  http: "HTTP",
  textplain: "Text",
  unknown: "Text",
};

export function getViewTypeLabel(type: string): string {
  return (VIEW_TYPE_LABELS as Record<string, string>)[type] ?? type.toUpperCase();
}

export function inferViewTypeFromContentType(contentType: string | null | undefined): ViewType {
  if (!contentType) return "text";
  const value = contentType.toLowerCase();
  if (value.includes("application/json") || value.includes("+json")) return "json";
  if (value.includes("text/html")) return "html";
  if (value.includes("text/css")) return "css";
  if (value.includes("javascript") || value.includes("ecmascript")) return "javascript";
  if (value.includes("xml")) return "xml";
  if (value.includes("yaml") || value.includes("yml")) return "yaml";
  if (value.includes("application/x-www-form-urlencoded") || value.includes("multipart/form-data") || value.startsWith("text/")) return "text";
  if (value.startsWith("image/")) return "image";
  if (value.startsWith("audio/")) return "audio";
  if (value.startsWith("video/")) return "video";
  if (value.includes("pdf")) return "pdf";
  if (value.startsWith("font/")) return "font";
  if (value.includes("application/octet-stream") || value.startsWith("application/")) return "hex";
  return "text";
}

/** The viewers offered for a body: the inferred one, the current one, then Text and Hex. */
export function buildViewTypeOptions(inferred: ViewType, current: ViewType): ViewType[] {
  const options: ViewType[] = [];
  const add = (type: ViewType) => {
    if (!options.includes(type)) options.push(type);
  };
  if (inferred !== "text" && inferred !== "hex") add(inferred);
  if (current !== inferred && current !== "text" && current !== "hex") add(current);
  add("text");
  add("hex");
  return options;
}

/** The language the code viewer highlights for a view type; "textplain" has no rules. */
export function codeLanguageOf(type: ViewType): string {
  switch (type) {
    case "html":
    case "css":
    case "javascript":
    case "xml":
    case "yaml":
      return type;
    default:
      return "textplain";
  }
}
