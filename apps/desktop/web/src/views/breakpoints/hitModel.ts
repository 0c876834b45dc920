// What the breakpoint window derives from a waiting hit: labels, countdown, header text and the
// request summary. Pure functions, shared by the list, the detail and the tests.
import type { BreakpointHitEvent, HeaderEntry } from "../../bindings";

export type BreakpointStage = BreakpointHitEvent["stage"];

export const COMMON_HTTP_METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"] as const;

// The countdown and the session map are shared with the main window's detail panel.
export {
  buildBreakpointSessionMap,
  getBreakpointStageLabel,
  toBreakpointPendingView,
  type BreakpointPendingView,
} from "../../stores/breakpointStore";

export function resolveRequestSummary(hit: BreakpointHitEvent): { method?: string; url?: string } {
  const method = hit.request?.method?.trim().toUpperCase();
  const url = hit.request?.url?.trim();
  return { method: method || undefined, url: url || undefined };
}

export interface StageUiMeta {
  title: string;
  subtitle: string;
  accent: "cyan" | "orange";
}

export function getStageUiMeta(stage: BreakpointStage): StageUiMeta {
  return stage === "request"
    ? { title: "请求断点", subtitle: "请求发送前暂停", accent: "cyan" }
    : { title: "响应断点", subtitle: "响应回传前暂停", accent: "orange" };
}

/** The card's and the header's title: the request URL, else the rule name, else the rule id. */
export function hitTitle(hit: BreakpointHitEvent): string {
  return resolveRequestSummary(hit).url || hit.rule_name || hit.rule_id;
}

export function headersToText(headers: readonly HeaderEntry[] | Record<string, string | null | undefined> | null | undefined): string {
  if (!headers) return "";
  const entries: [string, string | null | undefined][] = Array.isArray(headers)
    ? headers.map((entry) => [entry.name, entry.value])
    : Object.entries(headers);
  return entries
    .filter(([name]) => name && name.trim() !== "")
    .map(([name, value]) => `${name}: ${value ?? ""}`)
    .join("\n");
}

/** One header per non-blank "name: value" line; undefined when no line is a header. */
export function textToHeaders(text: string): HeaderEntry[] | undefined {
  const headers: HeaderEntry[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    const colon = line.indexOf(":");
    if (colon <= 0) continue;
    const name = line.slice(0, colon).trim();
    if (!name) continue;
    headers.push({ name, value: line.slice(colon + 1).trim() });
  }
  return headers.length > 0 ? headers : undefined;
}

export function getHeaderValueCaseInsensitive(headers: readonly HeaderEntry[] | null | undefined, name: string): string | undefined {
  const wanted = name.toLowerCase();
  return headers?.find((entry) => entry.name.toLowerCase() === wanted)?.value;
}

/** The method menu: the common methods, and the typed one at the end when it is not among them. */
export function methodChoices(methodText: string): string[] {
  const typed = methodText.trim().toUpperCase();
  const common: string[] = [...COMMON_HTTP_METHODS];
  return typed && !common.includes(typed) ? [...common, typed] : common;
}
