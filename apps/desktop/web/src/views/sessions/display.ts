// The small display rules of session rows: formatters, colours and the highlight palette.
import type { SessionItem } from "../../stores/sessionStore";

export const TABLE_ROW_HEIGHT = 32;
export const TABLE_HEADER_HEIGHT = 34;

export const highlightColors = [
  { label: "黄色", value: "rgba(234, 179, 8, 0.16)" },
  { label: "橙色", value: "rgba(249, 115, 22, 0.16)" },
  { label: "红色", value: "rgba(220, 38, 38, 0.14)" },
  { label: "粉色", value: "rgba(236, 72, 153, 0.16)" },
  { label: "紫色", value: "rgba(124, 58, 237, 0.16)" },
  { label: "蓝色", value: "rgba(37, 99, 235, 0.16)" },
  { label: "青色", value: "rgba(6, 182, 212, 0.16)" },
  { label: "绿色", value: "rgba(22, 163, 74, 0.16)" },
  { label: "灰色", value: "rgba(107, 114, 128, 0.16)" },
  { label: "棕色", value: "rgba(180, 83, 9, 0.16)" },
] as const;

export type ThemeColor = "green" | "yellow" | "red" | "gray" | "indigo" | "amber" | "violet" | "pink" | "gold" | "cyan";

export function getStatusColor(status: number | null | undefined): ThemeColor {
  if (!status) return "gray";
  if (status >= 200 && status <= 299) return "green";
  if (status >= 300 && status <= 399) return "yellow";
  return "red";
}

export { getMethodColor } from "../../helpers/httpMethods";

const two = (value: number) => String(value).padStart(2, "0");

export function formatDate(time: number | null | undefined, now = new Date()): string {
  if (typeof time !== "number" || !Number.isFinite(time)) return "-";
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return "-";
  const clock = `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
  const today = date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  return today ? clock : `${two(date.getMonth() + 1)}-${two(date.getDate())} ${clock}`;
}

export function formatDuration(ms: number): string {
  return ms >= 1000 ? `${(ms / 1000).toFixed(2)}s` : `${ms}ms`;
}

const SIZE_UNITS = ["B", "KB", "MB", "GB", "TB"];

export function displaySize(bytes: number): string {
  if (!bytes) return "0 B";
  const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), SIZE_UNITS.length - 1);
  const value = bytes / 1024 ** index;
  return `${Number.isInteger(value) ? value : value.toFixed(2)} ${SIZE_UNITS[index]}`;
}

const CONNECT = "CONNECT";
export const isConnectRow = (session: SessionItem) =>
  (session.protocol ?? "").toUpperCase() === CONNECT || (session.method ?? "").toUpperCase() === CONNECT;

/** A session waiting for its answer: no status, no error, not streaming, not cancelled. */
export function isPendingSession(session: SessionItem): boolean {
  return (
    !session.response?.isStreaming &&
    !session.response?.responseCancelled &&
    !session.isError &&
    !session.errmsg &&
    !((session.status ?? 0) > 0)
  );
}

export const BREAKPOINT_ABORT_REQUEST_PREFIX = "BP_ABORT_REQUEST";
export const BREAKPOINT_ABORT_RESPONSE_PREFIX = "BP_ABORT_RESPONSE";

export function parseBreakpointAbortInfo(text: string | null | undefined): {
  isBreakpointAbort: boolean;
  stage: "request" | "response" | undefined;
  message: string;
} {
  const value = text ?? "";
  const stage = value.includes(BREAKPOINT_ABORT_REQUEST_PREFIX)
    ? "request"
    : value.includes(BREAKPOINT_ABORT_RESPONSE_PREFIX)
      ? "response"
      : undefined;
  const bar = value.indexOf("|");
  const after = bar >= 0 ? value.slice(bar + 1).trim() : "";
  return { isBreakpointAbort: stage !== undefined, stage, message: after || value };
}

export const GLOBAL_DNS_SOURCES = new Set(["global_config", "GlobalConfig"]);
export const TARGET_ADDR_HIGHLIGHT_DNS_SOURCES = new Set(["global_config", "GlobalConfig", "rule", "Rule"]);

const dnsSourceOf = (session: SessionItem) =>
  session.dns?.source ?? (typeof session.dns_source === "string" ? session.dns_source : "");
export const isGlobalDnsResolvedByConfig = (session: SessionItem) => GLOBAL_DNS_SOURCES.has(dnsSourceOf(session));
export const isTargetAddrDnsHighlighted = (session: SessionItem) => TARGET_ADDR_HIGHLIGHT_DNS_SOURCES.has(dnsSourceOf(session));
