// New rules and actions as the editor creates them.
import type { ForwardRule, RuleAction, RuleActionType } from "./types";

export function generateRuleId(now = Date.now()): string {
  return `rule_${now.toString(36)}`;
}

export function generateActionId(now = Date.now(), random = Math.random()): string {
  return `action_${now}_${random.toString(36).slice(2, 8)}`;
}

export function createDefaultRule(id = generateRuleId()): ForwardRule {
  return { id, description: "新规则", enabled: true, match: {}, actions: [] };
}

export function createDefaultAction(type: RuleActionType | string, id = generateActionId()): RuleAction {
  const base = { id, enabled: true };
  switch (type) {
    case "map_remote":
      return { ...base, type, target: "", followRedirects: true, timeoutMs: 10000, protocol: "follow" };
    case "modify_request":
    case "modify_response":
      return { ...base, type, operations: [] };
    case "reject":
      return { ...base, type, mode: "response", status: 403, reason: "Forbidden" };
    case "rate_limit":
      return { ...base, type, mode: "throttle", responseSpeed: { max: 1000, burst: 2000 } };
    case "delay_request":
    case "delay_response":
      return { ...base, type, delayMs: 500 };
    case "select_upstream_proxy":
      return { ...base, type, proxyType: "Http", host: "", port: 8080, tlsInsecure: false };
    case "dns_resolve":
      return { ...base, type, mode: "default" };
    case "breakpoint":
      return { ...base, type, mode: "both", timeoutSec: 60, condition: { logic: "and", conditions: [] } };
    default:
      return { ...base, type: "forward", subType: "local_file", filePath: "" };
  }
}
