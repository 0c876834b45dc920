// Rows of a key-value table and the body composer's value, with the conversions between a
// composer value and a request body.

export interface KeyValueTableRow {
  id: string;
  enabled: boolean;
  key: string;
  value: string;
  description: string;
  valueType?: "text" | "file";
}

const randomRowId = () => Math.random().toString(36).slice(2, 11).padEnd(9, "0");

export function createEmptyKeyValueRow(fields: Partial<KeyValueTableRow> = {}): KeyValueTableRow {
  return { id: randomRowId(), enabled: true, key: "", value: "", description: "", ...fields };
}

export type BodyType = "none" | "json" | "form-data" | "x-www-form-urlencoded" | "raw" | "binary";

export const DEFAULT_ALLOWED_BODY_TYPES: readonly BodyType[] = ["none", "json", "form-data", "x-www-form-urlencoded", "raw", "binary"];

export const BODY_TYPE_LABELS: Record<BodyType, string> = {
  none: "None",
  json: "JSON",
  "form-data": "Form Data",
  "x-www-form-urlencoded": "x-www-form-urlencoded",
  raw: "Raw",
  binary: "Binary",
};

export interface BodyComposerValue {
  bodyType: BodyType;
  bodyContent: string;
  formData: KeyValueTableRow[];
  files: Record<string, File>;
  binaryFile: File | null;
}

export function createDefaultBodyComposerValue(bodyType: BodyType = "none"): BodyComposerValue {
  return { bodyType, bodyContent: "", formData: [createEmptyKeyValueRow({ valueType: "text" })], files: {}, binaryFile: null };
}

export const FORM_CONTENT_TYPE = "application/x-www-form-urlencoded";

export function buildBodyComposerPayload(value: BodyComposerValue): { body?: string; contentType?: string } {
  switch (value.bodyType) {
    case "json":
      return { body: value.bodyContent, contentType: "application/json" };
    case "raw":
      return { body: value.bodyContent };
    case "x-www-form-urlencoded": {
      const form = new URLSearchParams();
      for (const row of value.formData) if (row.enabled && row.key) form.append(row.key, row.value);
      return { body: form.toString(), contentType: FORM_CONTENT_TYPE };
    }
    default:
      return {};
  }
}

export const parsesAsJson = (text: string) => {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
};

export function inferBodyComposerValue(contentType: string | undefined, body: string): BodyComposerValue {
  if ((contentType ?? "").toLowerCase().includes(FORM_CONTENT_TYPE)) {
    const rows = [...new URLSearchParams(body)].map(([key, value]) => createEmptyKeyValueRow({ key, value, valueType: "text" }));
    return { ...createDefaultBodyComposerValue("x-www-form-urlencoded"), formData: rows.length ? rows : [createEmptyKeyValueRow({ valueType: "text" })] };
  }
  if (!body) return createDefaultBodyComposerValue("none");
  return { ...createDefaultBodyComposerValue(parsesAsJson(body) ? "json" : "raw"), bodyContent: body };
}
