// The body viewer's header lookup: an exact-case key first, then any case; text values only.

export function findHeaderText(headers: Record<string, unknown> | null | undefined, name: string): string | undefined {
  if (!headers) return undefined;
  const exact = headers[name];
  if (typeof exact === "string") return exact;
  const lower = name.toLowerCase();
  for (const [key, value] of Object.entries(headers)) {
    if (key.toLowerCase() === lower) return typeof value === "string" ? value : undefined;
  }
  return undefined;
}

/** The media type of a Content-Type value: the part before ";", trimmed. */
export function mediaTypeOf(contentType: string | undefined): string | undefined {
  const type = contentType?.split(";")[0].trim();
  return type || undefined;
}
