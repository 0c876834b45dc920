// The logic of the JSON preview and the JSON-to-types tools, apart from their views.

export type JsonPreview = { kind: "blank" } | { kind: "formatted"; text: string } | { kind: "invalid"; message: string };

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The input indented by two spaces, or the parser's message. */
export function previewJson(input: string): JsonPreview {
  if (!input.trim()) return { kind: "blank" };
  try {
    return { kind: "formatted", text: JSON.stringify(JSON.parse(input), null, 2) };
  } catch (error) {
    return { kind: "invalid", message: errorMessage(error) };
  }
}

export const SAMPLE_JSON = JSON.stringify({ name: "kestrow", version: "1.0.0" }, null, 2);

export type TypeDeclarations = { kind: "blank" } | { kind: "declarations"; text: string } | { kind: "invalid"; message: string };

/** The type declarations of a JSON text; the generator is loaded on first use. */
export async function jsonToTypeDeclarations(input: string): Promise<TypeDeclarations> {
  if (!input.trim()) return { kind: "blank" };
  let value: unknown;
  try {
    value = JSON.parse(input);
  } catch (error) {
    return { kind: "invalid", message: errorMessage(error) };
  }
  try {
    const { default: jsonToTs } = await import("json-to-ts");
    return { kind: "declarations", text: jsonToTs(value).join("\n") };
  } catch (error) {
    return { kind: "invalid", message: errorMessage(error) };
  }
}
