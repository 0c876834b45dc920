// The one boundary between the interface's rule model and the native rule JSON. Both directions
// keep every field they do not own, so a native rule read and written back is the same rule.
import type { DnsResolveAction, ForwardRule, NativeAction, NativeRule, RuleAction, RuleMatchConfig } from "./types";

export const MAP_REMOTE_DEFAULTS = { followRedirects: true, timeoutMs: 10000, protocol: "follow" } as const;

const hasText = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

/** A custom address wins: an ip left after trimming makes the action "custom". */
export function normalizeDnsResolveAction(action: DnsResolveAction): DnsResolveAction {
  const next: DnsResolveAction = { ...action };
  if (hasText(action.ip)) next.ip = action.ip.trim();
  else delete next.ip;
  next.mode = action.mode === "custom" || next.ip !== undefined ? "custom" : "default";
  return next;
}

/** A rule holds at most one DNS action: the first one, normalised, in front of the others. */
export function normalizeDnsActions(actions: readonly RuleAction[]): RuleAction[] {
  const dns = actions.find((action): action is DnsResolveAction => action.type === "dns_resolve");
  const others = actions.filter((action) => action.type !== "dns_resolve");
  return dns ? [normalizeDnsResolveAction(dns), ...others] : [...others];
}

export function getDnsResolveAction(actions: readonly RuleAction[]): DnsResolveAction | undefined {
  return normalizeDnsActions(actions).find((action): action is DnsResolveAction => action.type === "dns_resolve");
}

export function validateRuleDnsAction(rule: Pick<ForwardRule, "actions">): string | undefined {
  const dns = getDnsResolveAction(rule.actions);
  return dns?.mode === "custom" && !hasText(dns.ip) ? "自定义 DNS 需要填写目标 IP。" : undefined;
}

const nonEmptyList = (value: unknown): value is unknown[] => Array.isArray(value) && value.length > 0;

function matchToBackend(match: RuleMatchConfig): Record<string, unknown> {
  const out: Record<string, unknown> = { ...match };
  if (nonEmptyList(match.domains) && match.domain != null) delete out.domain;
  return out;
}

// The editor reads a single `domain` where no `domains` list is present and writes `domains`
// when the addresses change, so the single form is kept as it came until then.
function matchFromBackend(match: Record<string, unknown> | undefined): RuleMatchConfig {
  const out = { ...(match ?? {}) } as RuleMatchConfig;
  if (nonEmptyList(out.domains) && out.domain != null) delete out.domain;
  return out;
}

/** Absent reads as the default; a null the native side wrote stays null. */
const orDefault = <T>(value: T | undefined, fallback: T) => (value === undefined ? fallback : value);

export function toBackendAction(action: RuleAction): NativeAction {
  if (action.type === "map_remote") {
    const { type: _type, id, enabled, target, followRedirects, timeoutMs, protocol, ...rest } = action;
    return {
      type: "forward",
      id: id ?? null,
      enabled: orDefault(enabled, true),
      subType: "service",
      target: target ?? null,
      filePath: null,
      mimeType: null,
      content: null,
      headers: null,
      statusCode: null,
      missingStatusCode: null,
      ...rest,
      followRedirects: orDefault(followRedirects, MAP_REMOTE_DEFAULTS.followRedirects),
      timeoutMs: orDefault(timeoutMs, MAP_REMOTE_DEFAULTS.timeoutMs),
      protocol: orDefault(protocol, MAP_REMOTE_DEFAULTS.protocol),
    };
  }
  if (action.type === "dns_resolve") {
    const normalized = normalizeDnsResolveAction(action);
    return { ...normalized, enabled: orDefault(normalized.enabled, true), ip: normalized.ip ?? null };
  }
  return { ...action, enabled: orDefault(action.enabled, true) };
}

export function fromBackendAction(native: NativeAction): RuleAction {
  if (native.type === "forward" && native.subType === "service") {
    const { type: _type, subType: _subType, ...rest } = native;
    return { ...rest, type: "map_remote" } as RuleAction;
  }
  if (native.type === "dns_resolve") {
    return normalizeDnsResolveAction({ ...native, type: "dns_resolve", mode: native.mode === "custom" ? "custom" : "default" });
  }
  if (native.type === "reject") {
    return { ...native, mode: native.mode === "network_error" ? "network_error" : "response" } as RuleAction;
  }
  return { ...native } as RuleAction;
}

export function toBackend(rule: ForwardRule): NativeRule {
  return {
    ...rule,
    match: matchToBackend(rule.match ?? {}),
    actions: normalizeDnsActions(rule.actions ?? []).map(toBackendAction),
  } as NativeRule;
}

export function fromBackend(native: NativeRule): ForwardRule {
  return {
    ...native,
    match: matchFromBackend(native.match),
    actions: normalizeDnsActions((native.actions ?? []).map(fromBackendAction)),
  } as ForwardRule;
}
