// Which sessions the table shows for the store's filter state: every active condition must hold
// (AND between conditions, OR among the entries of one list).
import { extractHost, normalizeMatchedRules, parseSessionUrlParts } from "../../helpers";
import { ALL_TAB, type FilterState } from "../../stores/sessions/filters";
import { normalizeDnsSource, type SessionItem } from "../../stores/sessions/items";

export const TABS = ["全部", "HTML", "JS", "CSS", "XHR", "Media", "Other"] as const;
export const HTTP_STATUS_TABS = ["全部", "1xx", "2xx", "3xx", "4xx", "5xx"] as const;

export const TAB_RESOURCE_TYPE_MAP: Record<string, readonly string[]> = {
  HTML: ["html"],
  JS: ["javascript"],
  CSS: ["stylesheet"],
  XHR: ["xhr", "json", "graphql", "xml"],
  Media: ["image", "video", "audio", "media"],
  Other: ["other", "binary", "archive", "report", "manifest", "unknown"],
};

const STATUS_TAB_RANGES: Record<string, readonly [number, number]> = {
  "1xx": [100, 199],
  "2xx": [200, 299],
  "3xx": [300, 399],
  "4xx": [400, 499],
  "5xx": [500, 599],
};

const text = (value: unknown) => (typeof value === "string" ? value : "");
const isBlank = (value: unknown) => text(value).trim() === "";
const numberOrUndefined = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

export function normalizedMethod(item: SessionItem): string {
  if (text(item.protocol).toUpperCase() === "CONNECT") return "CONNECT";
  return text(item.method).toUpperCase();
}

/** The downstream proxy's IP and port joined by ":" when both are set, else "". */
export function downstreamProxyIpPort(item: SessionItem): string {
  const proxyIp = text(item.downstream_proxy_ip).trim();
  const proxyPort = item.downstream_proxy_port;
  return proxyIp && proxyPort !== undefined && proxyPort !== null && String(proxyPort) !== "" ? `${proxyIp}:${proxyPort}` : "";
}

export function getTargetAddrValue(item: SessionItem): string {
  const address = downstreamProxyIpPort(item) || text(item.downstreamProxyAddr) || text(item.server_ip) || text(item.serverAddr);
  return extractHost(address);
}

export function getSessionDeviceIp(item: SessionItem): string {
  return text(item.clientIp).trim() || text(item.connection?.clientIp).trim();
}

export function getSessionSizeBytes(item: SessionItem): number | undefined {
  const size = numberOrUndefined(item.response?.bodySize);
  if (size !== undefined) return size;
  const headers = item.response?.headers ?? {};
  const lengthKey = Object.keys(headers).find((key) => key.toLowerCase() === "content-length");
  if (!lengthKey) return undefined;
  const length = Number(headers[lengthKey]);
  return Number.isFinite(length) ? length : undefined;
}

export function getSessionDnsSource(item: SessionItem): string | undefined {
  return normalizeDnsSource(item.dns?.source) ?? normalizeDnsSource(item.dns_source);
}

export function getUrlParts(item: SessionItem) {
  return parseSessionUrlParts({
    url: item.url ?? item.request?.url,
    protocol: item.protocol,
    domain: item.domain,
    path: item.path,
  });
}

export const sessionStatus = (item: SessionItem) => numberOrUndefined(item.status) ?? numberOrUndefined(item.response?.statusCode);

/** The resource type of a session, else of its response, trimmed. */
export const sessionResourceType = (item: SessionItem) => (text(item.resourceType) || text(item.response?.resourceType)).trim();

type Predicate = (item: SessionItem) => boolean;

function listCondition(list: readonly string[], valueOf: (item: SessionItem) => string | undefined): Predicate | undefined {
  if (list.length === 0) return undefined;
  const wanted = new Set(list.map(String));
  return (item) => {
    const value = valueOf(item);
    return value !== undefined && value !== "" && wanted.has(value);
  };
}

/**
 * The predicates of the active conditions, built once per filter state so that a filter pass over
 * the sessions does no per-session set-up.
 */
export function buildSessionPredicates(state: FilterState): Predicate[] {
  const predicates: (Predicate | undefined)[] = [];

  predicates.push(listCondition(state.selectedDomains, (item) => text(item.domain)));
  predicates.push(listCondition(state.selectedProcesses, (item) => text(item.processName)));
  predicates.push(listCondition(state.selectedDevices, getSessionDeviceIp));

  const sidebar = state.selectedSidebarFilter;
  if (sidebar === "save") predicates.push((item) => !isBlank(item.colors) || !isBlank(item.notes) || item.saved === true);
  else if (sidebar === "colors") predicates.push((item) => !isBlank(item.colors));
  else if (sidebar === "notes") predicates.push((item) => !isBlank(item.notes));

  if (state.selectedMatchedRuleIds.length > 0) {
    const wanted = new Set(state.selectedMatchedRuleIds);
    predicates.push((item) => normalizeMatchedRules(item.matched_rules).some((rule) => wanted.has(rule.rule_id)));
  }
  predicates.push(listCondition(state.selectedDnsSources, getSessionDnsSource));

  const tabTypes = state.selectedTab !== ALL_TAB ? TAB_RESOURCE_TYPE_MAP[state.selectedTab] : undefined;
  if (tabTypes) {
    const admitted = new Set(tabTypes);
    predicates.push((item) => admitted.has(text(item.resourceType).toLowerCase() || "other"));
  }

  predicates.push(listCondition(state.selectedStatusCodes, (item) => {
    const status = sessionStatus(item);
    return status === undefined ? undefined : String(status);
  }));
  predicates.push(listCondition(state.selectedMethods, normalizedMethod));
  predicates.push(listCondition(state.selectedTargetAddrs, getTargetAddrValue));
  predicates.push(listCondition(state.selectedResourceTypes, sessionResourceType));
  predicates.push(listCondition(state.selectedColors, (item) => text(item.colors).trim()));
  predicates.push(listCondition(state.selectedUrlProtocols, (item) => getUrlParts(item).protocol));
  predicates.push(listCondition(state.selectedUrlPaths, (item) => getUrlParts(item).path));
  predicates.push(listCondition(state.selectedUrlPorts, (item) => getUrlParts(item).port));

  const duration = state.durationFilter;
  if (duration.enabled) {
    predicates.push((item) => {
      const ms = numberOrUndefined(item.durationMs);
      if (ms === undefined) return false;
      return duration.op === "gt" ? ms > duration.thresholdMs : ms < duration.thresholdMs;
    });
  }
  const size = state.sizeFilter;
  if (size.enabled) {
    predicates.push((item) => {
      const bytes = getSessionSizeBytes(item);
      if (bytes === undefined) return false;
      return size.op === "gt" ? bytes > size.thresholdBytes : bytes < size.thresholdBytes;
    });
  }

  const range = state.selectedStatusTab !== ALL_TAB ? STATUS_TAB_RANGES[state.selectedStatusTab] : undefined;
  if (range) {
    predicates.push((item) => {
      const status = sessionStatus(item);
      return status !== undefined && status >= range[0] && status <= range[1];
    });
  }

  const keyword = state.searchKeyword.trim().toLowerCase();
  if (keyword) {
    predicates.push((item) =>
      [item.domain, item.path, item.method, item.processName, getSessionDeviceIp(item), item.url].some((field) =>
        text(field).toLowerCase().includes(keyword),
      ),
    );
  }

  return predicates.filter((predicate): predicate is Predicate => predicate !== undefined);
}

/** The sessions that pass every active filter, in their order; the same array when none is active. */
export function filterSessions(sessions: SessionItem[], state: FilterState): SessionItem[] {
  const predicates = buildSessionPredicates(state);
  if (predicates.length === 0) return sessions;
  return sessions.filter((item) => predicates.every((predicate) => predicate(item)));
}
