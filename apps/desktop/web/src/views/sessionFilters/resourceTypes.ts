// Display labels of the sessions' resource types.
export const RESOURCE_TYPE_LABEL_MAP: Record<string, string> = {
  html: "HTML",
  javascript: "JS",
  stylesheet: "CSS",
  xhr: "XHR",
  json: "JSON",
  graphql: "GraphQL",
  xml: "XML",
  image: "Image",
  video: "Video",
  audio: "Audio",
  media: "Media",
  font: "Font",
  pdf: "PDF",
  document: "Doc",
  websocket: "WebSocket",
  sse: "SSE",
  connect: "CONNECT",
  binary: "Binary",
  archive: "Archive",
  report: "Report",
  manifest: "Manifest",
  other: "Other",
  unknown: "Other",
};

export function formatResourceType(type: string | null | undefined): string {
  if (!type) return "-";
  return RESOURCE_TYPE_LABEL_MAP[type] ?? type.toUpperCase();
}
