// The chips of a rule card: what the rule does, each pointing at the editor element it concerns.
import { buildActionEditorDomId, getResolveSelection, isResolveAction, RESOLVE_SELECTION_LABELS } from "./pipeline";
import type { ForwardRule, RuleAction } from "./types";

export const RULE_EDITOR_FOCUS_EVENT = "kestrow:rule-editor-focus";

export interface RuleEditorFocusDetail {
  ruleId: string;
  targetId: string;
}

export type MetricTone = "resolve" | "request" | "response" | "dns" | "proxy" | "common";

export interface RuleMetric {
  key: string;
  text: string;
  tone: MetricTone;
  targetId: string;
  /** Common chips only: what kind of action they stand for. */
  icon?: "pause" | "clock" | "gauge";
}

const iconOf = (text: string): RuleMetric["icon"] => (text.includes("断点") ? "pause" : text.includes("延时") ? "clock" : "gauge");

const present = (value: unknown) => value !== undefined && value !== null;

function getCommonActionLabel(action: RuleAction): string | undefined {
  switch (action.type) {
    case "breakpoint":
      return action.mode === "request" ? "请求断点" : action.mode === "response" ? "响应断点" : "双向断点";
    case "rate_limit": {
      const req = present(action.requestSpeed);
      const res = present(action.responseSpeed);
      const prefix = req && res ? "请求/响应" : req ? "请求" : res ? "响应" : "";
      return `${prefix}${action.mode === "offline" ? "离线" : "限速"}`;
    }
    case "delay_request":
      return "请求延时";
    case "delay_response":
      return "响应延时";
    default:
      return undefined;
  }
}

const isResponseSide = (action: RuleAction) =>
  action.type === "modify_response" ||
  action.type === "delay_response" ||
  (action.type === "rate_limit" && !present(action.requestSpeed) && present(action.responseSpeed)) ||
  (action.type === "breakpoint" && action.mode === "response");

function targetOf(action: RuleAction): string {
  if (action.id) return buildActionEditorDomId(action.id);
  if (isResolveAction(action)) return "resolve-section";
  return isResponseSide(action) ? "response-actions-section" : "request-actions-section";
}

export function buildRuleMetrics(rule: ForwardRule): RuleMetric[] {
  const actions = rule.actions.filter((action) => action.enabled !== false);
  const metrics: RuleMetric[] = [];
  const selection = getResolveSelection(actions);
  const firstResolve = actions.find(isResolveAction);
  if (selection !== "pass_through" && firstResolve) {
    metrics.push({ key: "resolve", text: RESOLVE_SELECTION_LABELS[selection], tone: "resolve", targetId: targetOf(firstResolve) });
  }
  const firsts: Array<[RuleAction["type"], string, string, MetricTone]> = [
    ["modify_request", "modify-request", "Modify Request", "request"],
    ["modify_response", "modify-response", "Modify Response", "response"],
    ["dns_resolve", "dns", "DNS 解析", "dns"],
    ["select_upstream_proxy", "upstream-proxy", "Upstream Proxy", "proxy"],
  ];
  for (const [type, key, text, tone] of firsts) {
    const action = actions.find((a) => a.type === type);
    if (action) metrics.push({ key, text, tone, targetId: targetOf(action) });
  }
  const seen = new Set<string>();
  for (const action of actions) {
    const text = getCommonActionLabel(action);
    if (!text || seen.has(text)) continue;
    seen.add(text);
    metrics.push({ key: `common-${text}`, text, tone: "common", targetId: targetOf(action), icon: iconOf(text) });
  }
  return metrics;
}

const ACTION_TYPE_METRICS: Record<string, RuleMetric> = {
  forward: { key: "resolve-forward", text: "MapRemote", tone: "resolve", targetId: "resolve-section" },
  reject: { key: "resolve-reject", text: "Reject", tone: "resolve", targetId: "resolve-section" },
  modify_request: { key: "modify-request", text: "Modify Request", tone: "request", targetId: "request-actions-section" },
  modify_response: { key: "modify-response", text: "Modify Response", tone: "response", targetId: "response-actions-section" },
  dns_resolve: { key: "dns", text: "DNS 解析", tone: "dns", targetId: "request-actions-section" },
  select_upstream_proxy: { key: "upstream-proxy", text: "Upstream Proxy", tone: "proxy", targetId: "request-actions-section" },
  breakpoint: { key: "breakpoint", text: "断点", tone: "common", targetId: "request-actions-section" },
  quick_retry_breakpoint: { key: "quick-retry-breakpoint", text: "临时重试断点", tone: "common", targetId: "request-actions-section" },
  rate_limit: { key: "rate-limit", text: "限速", tone: "common", targetId: "request-actions-section" },
  delay_request: { key: "delay-request", text: "请求延时", tone: "common", targetId: "request-actions-section" },
  delay: { key: "delay-response", text: "响应延时", tone: "common", targetId: "response-actions-section" },
  delay_response: { key: "delay-response", text: "响应延时", tone: "common", targetId: "response-actions-section" },
};

/** The chip of a matched rule's action type as the native record names it; none for other types. */
export function buildRuleMetricFromActionType(actionType: string | null | undefined): RuleMetric | undefined {
  const metric = actionType ? ACTION_TYPE_METRICS[actionType] : undefined;
  return metric ? { ...metric } : undefined;
}
