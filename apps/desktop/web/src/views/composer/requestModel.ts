// The composer's form as a request: the query rows and the URL text kept in step, initial data
// applied to the form, and the request built for sending or copying.
import { generateComposedCurl, shellQuote, type ComposedCurlRequest } from "../../helpers/curl";
import {
  buildBodyComposerPayload,
  createDefaultBodyComposerValue,
  createEmptyKeyValueRow,
  FORM_CONTENT_TYPE,
  inferBodyComposerValue,
  type BodyComposerValue,
  type KeyValueTableRow,
} from "../../components/keyValueRows";

/** What hosts pass in; imports may carry more fields, which the composer ignores. */
export interface RequestInitialData {
  method?: string;
  url?: string;
  headers?: Record<string, string>;
  body?: unknown;
  /** The body is sent as it stands, whatever its Content-Type says (no form fields are made of it). */
  bodyAsSent?: boolean;
}

export interface ComposerForm {
  method: string;
  urlText: string;
  queryRows: KeyValueTableRow[];
  headerRows: KeyValueTableRow[];
  body: BodyComposerValue;
}

export interface BuiltRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
}

export const initialComposerForm = (): ComposerForm => ({
  method: "GET",
  urlText: "",
  queryRows: [createEmptyKeyValueRow()],
  headerRows: [],
  body: createDefaultBodyComposerValue("json"),
});

const PLACEHOLDER_ORIGIN = "http://placeholder.invalid";

/** The query rows a URL text stands for: one row per parameter, or one empty row. */
export function queryRowsFromUrl(text: string): KeyValueTableRow[] {
  if (!text.includes("?")) return [createEmptyKeyValueRow()];
  try {
    const url = text.startsWith("http") ? new URL(text) : new URL(text, PLACEHOLDER_ORIGIN);
    const rows = [...url.searchParams].map(([key, value]) => createEmptyKeyValueRow({ key, value }));
    return rows.length ? rows : [createEmptyKeyValueRow()];
  } catch {
    return [createEmptyKeyValueRow()];
  }
}

/** The URL text up to its "?" followed by the enabled, keyed query rows form-encoded. */
export function effectiveUrl(urlText: string, queryRows: readonly KeyValueTableRow[]): string {
  const base = urlText.split("?")[0] ?? "";
  const query = new URLSearchParams();
  for (const row of queryRows) if (row.enabled && row.key) query.append(row.key, row.value);
  const encoded = query.toString();
  return encoded ? `${base}?${encoded}` : base;
}

export function isValidUrl(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

export function setUrlText(form: ComposerForm, urlText: string): ComposerForm {
  return { ...form, urlText, queryRows: queryRowsFromUrl(urlText) };
}

export function setQueryRows(form: ComposerForm, queryRows: KeyValueTableRow[]): ComposerForm {
  return { ...form, queryRows, urlText: effectiveUrl(form.urlText, queryRows) };
}

function headerValue(headers: Record<string, string> | undefined, name: string): string | undefined {
  return headers?.[name] ?? headers?.[name.toLowerCase()];
}

function bodyAsText(body: unknown): string {
  if (body === null || body === undefined) return "";
  if (typeof body === "string") return body;
  if (typeof body === "object") return JSON.stringify(body, null, 4);
  return String(body);
}

export function applyInitialData(form: ComposerForm, data: RequestInitialData): ComposerForm {
  let next = { ...form };
  if (data.method) next.method = data.method.toUpperCase();
  if (typeof data.url === "string") next = data.url.includes("?") ? setUrlText(next, data.url) : { ...next, urlText: data.url };
  const headers = data.headers && typeof data.headers === "object" ? data.headers : undefined;
  if (headers && Object.keys(headers).length) {
    next.headerRows = Object.entries(headers).map(([key, value]) => createEmptyKeyValueRow({ key, value: String(value) }));
  }
  const body = bodyAsText(data.body);
  const contentType = headerValue(headers, "Content-Type");
  // A form-typed body kept as it stands is raw text: the fields would encode it anew.
  const keptForm = data.bodyAsSent && (contentType ?? "").toLowerCase().includes(FORM_CONTENT_TYPE);
  if (body) next.body = keptForm ? { ...createDefaultBodyComposerValue("raw"), bodyContent: body } : inferBodyComposerValue(contentType, body);
  return next;
}

export class ComposerInputError extends Error {}

export function enabledHeaders(rows: readonly KeyValueTableRow[]): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const row of rows) if (row.enabled && row.key) headers[row.key] = row.value;
  return headers;
}

const BODYLESS_METHODS = new Set(["GET", "HEAD"]);

/** Headers and body as they would be sent, with no check of the URL (the window hand-over uses it). */
export function requestParts(form: ComposerForm): BuiltRequest {
  const url = effectiveUrl(form.urlText, form.queryRows);
  const headers = enabledHeaders(form.headerRows);
  if (BODYLESS_METHODS.has(form.method)) return { url, method: form.method, headers, body: undefined };
  const { body, contentType } = buildBodyComposerPayload(form.body);
  if (contentType) headers["Content-Type"] = contentType;
  return { url, method: form.method, headers, body: body || undefined };
}

/** The request to send or copy; throws a ComposerInputError with the text the user sees. */
export function buildRequest(form: ComposerForm): BuiltRequest {
  const url = effectiveUrl(form.urlText, form.queryRows);
  if (!url) throw new ComposerInputError("Please enter a URL");
  if (!isValidUrl(url)) throw new ComposerInputError("Invalid URL");
  if (!BODYLESS_METHODS.has(form.method) && form.body.bodyType === "form-data") {
    throw new ComposerInputError("Form-data is not supported yet when using proxy mode");
  }
  return requestParts(form);
}

/** The data the dialog hands to the request window; a form-data body gives no body. */
export function currentRequestData(form: ComposerForm): RequestInitialData {
  const parts = requestParts(form);
  return { method: parts.method, url: parts.url, headers: parts.headers, body: parts.body };
}

/** Wraps a text in single quotes for a POSIX shell; an empty text becomes ''. */
export const shellEscape = (text: string): string => shellQuote(text);

export const createCurlCommand = (request: ComposedCurlRequest): string => generateComposedCurl(request);

/** The proxy URL to use: the text when the switch is on and the text is not blank, else none. */
export const proxyForSend = (useProxy: boolean, proxyText: string): string | null =>
  useProxy && proxyText.trim() ? proxyText.trim() : null;

export function defaultProxyUrl(host: string | undefined, port: number | undefined): string {
  const shownHost = !host || host === "0.0.0.0" ? "127.0.0.1" : host;
  return `http://${shownHost}:${port || 8800}`;
}
