// Match conditions from typed or pasted URLs, and a match shown back as URLs.
import { parseHostPort } from "../../../helpers/url";
import { domainsOf } from "./summaries";
import { inferMatcherType } from "./templates";
import type { RuleMatchConfig, StringMatcher } from "./types";
import { validateHostMatcherValue, validatePortNumber } from "./validation";

export const URL_CANDIDATE_SEPARATOR_RE = /[\n,，;；]+/;
const SUPPORTED_PROTOCOL_RE = /^(https?):\/\//i;
const OTHER_SCHEME_RE = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;

export interface ParsedUrlCandidate {
  protocol?: "http" | "https";
  domain: StringMatcher;
  port?: number;
  path?: StringMatcher;
  query?: Record<string, StringMatcher>;
}

export type UrlParseResult =
  | { ok: true; match: RuleMatchConfig; urls: string[] }
  | { ok: false; reason: "invalid_url" | "inconsistent_urls"; message: string };

const unique = (texts: string[]) => [...new Set(texts)];

export function splitUrlCandidates(text: string): string[] {
  return unique(text.split(URL_CANDIDATE_SEPARATOR_RE).map((piece) => piece.trim()).filter(Boolean));
}

const decode = (text: string) => {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
};

export function parseRawQuery(text: string): Record<string, StringMatcher> | undefined {
  const query: Record<string, StringMatcher> = {};
  for (const pair of text.split("&")) {
    if (!pair) continue;
    const at = pair.indexOf("=");
    const name = decode(at < 0 ? pair : pair.slice(0, at));
    if (!name) continue;
    const value = at < 0 ? "" : decode(pair.slice(at + 1));
    query[name] = at < 0 ? { type: "exists", value: "" } : { type: inferMatcherType(value), value };
  }
  const names = Object.keys(query).sort((a, b) => a.localeCompare(b));
  return names.length ? Object.fromEntries(names.map((name) => [name, query[name]!])) : undefined;
}

const hasInvalidRawQuery = (text: string) =>
  text.split("&").some((pair) => pair !== "" && !decode(pair.includes("=") ? pair.slice(0, pair.indexOf("=")) : pair));

function normalizePath(path: string): string | undefined {
  if (!path || path === "/") return undefined;
  return path.startsWith("/") ? path : `/${path}`;
}

export function parseUrlCandidate(input: string): ParsedUrlCandidate | undefined {
  let text = input.trim();
  if (!text) return undefined;
  text = text.split("#")[0]!.trim();
  if (!text || /\s/.test(text)) return undefined;
  let protocol: ParsedUrlCandidate["protocol"];
  const scheme = SUPPORTED_PROTOCOL_RE.exec(text);
  if (scheme) {
    protocol = scheme[1]!.toLowerCase() as "http" | "https";
    text = text.slice(scheme[0].length);
  } else if (OTHER_SCHEME_RE.test(text)) {
    return undefined;
  }
  const cut = text.search(/[/?]/);
  const authority = cut < 0 ? text : text.slice(0, cut);
  const remainder = cut < 0 ? "" : text.slice(cut);
  const { host, port } = parseHostPort(authority);
  const hostText = authorityHost(authority, host);
  if (!hostText || validateHostMatcherValue(hostText)) return undefined;
  const [rawPath, rawQuery] = remainder.startsWith("?")
    ? ["", remainder.slice(1)]
    : [remainder.split("?")[0]!, remainder.includes("?") ? remainder.slice(remainder.indexOf("?") + 1) : ""];
  const path = normalizePath(rawPath);
  const portText = authorityPort(authority, port);
  let portNumber: number | undefined;
  if (portText !== "") {
    if (!/^\d+$/.test(portText) || validatePortNumber(Number(portText))) return undefined;
    portNumber = Number(portText);
  }
  if (hasInvalidRawQuery(rawQuery)) return undefined;
  const query = parseRawQuery(rawQuery);
  return {
    ...(protocol ? { protocol } : {}),
    domain: { type: inferMatcherType(hostText), value: hostText },
    ...(portNumber !== undefined ? { port: portNumber } : {}),
    ...(path ? { path: { type: inferMatcherType(path), value: path } } : {}),
    ...(query ? { query } : {}),
  };
}

// The shared helper goes through the platform's URL parser, which lower-cases names and rejects
// wildcards and tokens; a host is kept as the user wrote it.
function authorityHost(authority: string, parsedHost: string): string {
  if (authority.startsWith("[")) return parsedHost;
  const colon = authority.lastIndexOf(":");
  return colon < 0 ? authority : authority.slice(0, colon);
}

function authorityPort(authority: string, parsedPort: string): string {
  if (authority.startsWith("[")) return parsedPort;
  const colon = authority.lastIndexOf(":");
  return colon < 0 ? "" : authority.slice(colon + 1);
}

export function validateUrlCandidate(text: string): string | undefined {
  if (!text.trim()) return "请求地址不能为空";
  return parseUrlCandidate(text) ? undefined : `无法解析请求地址: ${text.trim()}`;
}

const sortedQueryKey = (query?: Record<string, StringMatcher>) =>
  JSON.stringify(Object.entries(query ?? {}).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));

export function mergeParsedUrls(list: ParsedUrlCandidate[]): UrlParseResult {
  const first = list[0];
  if (!first) return { ok: true, match: {}, urls: [] };
  const same = (u: ParsedUrlCandidate) =>
    u.protocol === first.protocol &&
    u.port === first.port &&
    JSON.stringify(u.path ?? null) === JSON.stringify(first.path ?? null) &&
    sortedQueryKey(u.query) === sortedQueryKey(first.query);
  if (!list.every(same)) {
    return { ok: false, reason: "inconsistent_urls", message: "多个 URL 的协议、端口、路径或 Query 不一致，请拆成多条规则" };
  }
  const hosts = unique(list.map((u) => u.domain.value));
  const match: RuleMatchConfig = {
    domains: hosts.map((value) => ({ type: inferMatcherType(value), value })),
    ...(first.protocol ? { originProtocol: first.protocol } : {}),
    ...(first.port !== undefined ? { port: { type: "single" as const, value: first.port } } : {}),
    ...(first.path ? { path: first.path } : {}),
    ...(first.query ? { query: first.query } : {}),
  };
  return { ok: true, match, urls: serializeMatchToUrls(match) };
}

export function parseUrlsToMatch(texts: string[]): UrlParseResult {
  const cleaned = unique(texts.map((t) => t.trim()).filter(Boolean));
  const parsed: ParsedUrlCandidate[] = [];
  for (const text of cleaned) {
    const candidate = parseUrlCandidate(text);
    if (!candidate) return { ok: false, reason: "invalid_url", message: `无法解析 URL: ${text}` };
    parsed.push(candidate);
  }
  return mergeParsedUrls(parsed);
}

export function filterUrlCandidatesToMatch({
  input,
  currentUrls,
  replaceIndex,
}: {
  input: string;
  currentUrls: string[];
  replaceIndex?: number;
}) {
  const candidates = splitUrlCandidates(input);
  const validUrls = candidates.filter((c) => !validateUrlCandidate(c));
  const invalidUrls = candidates.filter((c) => validateUrlCandidate(c));
  let nextUrls = currentUrls;
  if (replaceIndex === undefined) nextUrls = unique([...currentUrls, ...validUrls]);
  else if (replaceIndex >= 0 && replaceIndex < currentUrls.length && validUrls[0]) {
    nextUrls = unique(currentUrls.map((url, i) => (i === replaceIndex ? validUrls[0]! : url)));
  }
  return { candidates, validUrls, invalidUrls, nextUrls, parseResult: parseUrlsToMatch(nextUrls) };
}

export function serializeQuery(query: RuleMatchConfig["query"]): string {
  return Object.entries(query ?? {})
    .sort(([a], [b]) => a.localeCompare(b))
    .filter(([, m]) => m.type !== "regex")
    .map(([name, m]) => (m.type === "exists" ? name : `${name}=${m.value}`))
    .join("&");
}

export function serializeMatchToUrls(match: RuleMatchConfig): string[] {
  const protocol = match.originProtocol && match.originProtocol !== "all" ? `${match.originProtocol}://` : "";
  const port = match.port?.type === "single" && !Array.isArray(match.port.value) ? `:${match.port.value}` : "";
  const query = serializeQuery(match.query);
  return domainsOf(match).map((d) => `${protocol}${d.value}${port}${match.path?.value ?? ""}${query ? `?${query}` : ""}`);
}

export function getUrlSerializationIssues(match: RuleMatchConfig): string[] {
  const issues: string[] = [];
  if (match.port && match.port.type !== "single") issues.push("端口范围/列表");
  if (Object.values(match.query ?? {}).some((m) => m.type === "regex")) issues.push("正则 Query 条件");
  return issues;
}

export function countHiddenAdvancedConditions(match: RuleMatchConfig): number {
  let count = 0;
  if (match.method) count++;
  if (match.headers && Object.keys(match.headers).length) count++;
  if (match.port && match.port.type !== "single") count++;
  if (Object.values(match.query ?? {}).some((m) => m.type === "regex")) count++;
  return count;
}

export function replaceUrlDerivedFields(match: RuleMatchConfig, parsed: RuleMatchConfig): RuleMatchConfig {
  const { domain: _d, domains: _ds, originProtocol: _o, port: _p, path: _pa, query: _q, ...rest } = match;
  const next: RuleMatchConfig = { ...rest };
  if (parsed.domains?.length) next.domains = parsed.domains;
  if (parsed.originProtocol && parsed.originProtocol !== "all") next.originProtocol = parsed.originProtocol;
  if (parsed.port) next.port = parsed.port;
  if (parsed.path) next.path = parsed.path;
  if (parsed.query && Object.keys(parsed.query).length) next.query = parsed.query;
  return next;
}

export function clearUrlDerivedFields(match: RuleMatchConfig): RuleMatchConfig {
  const { domain: _d, domains: _ds, originProtocol: _o, path: _pa, ...rest } = match;
  const next: RuleMatchConfig = { ...rest };
  if (next.port?.type === "single") delete next.port;
  const regex = Object.entries(next.query ?? {}).filter(([, m]) => m.type === "regex");
  if (regex.length) next.query = Object.fromEntries(regex);
  else delete next.query;
  return next;
}
