// The rule chips of a session in the status bar: the metrics of each matched rule that the rules
// store holds, else one chip for the action type the session's record names.
import { normalizeMatchedRules } from "../../helpers";
import { buildRuleMetricFromActionType, buildRuleMetrics, type RuleMetric } from "../rules/model/metrics";
import type { ForwardRule } from "../rules/model/types";

export const QUICK_RETRY_BREAKPOINT_HINT = "由“右键快速重试并断点”功能触发";

export interface SessionRuleMetric {
  ruleId: string;
  metric: RuleMetric;
  tooltip?: string;
}

export function buildSessionRuleMetrics(matchedRules: unknown, rules: readonly ForwardRule[]): SessionRuleMetric[] {
  const byId = new Map(rules.map((rule) => [rule.id.trim(), rule]));
  const metrics: SessionRuleMetric[] = [];
  for (const matched of normalizeMatchedRules(matchedRules)) {
    const ruleId = matched.rule_id.trim();
    const rule = byId.get(ruleId);
    const own = rule ? buildRuleMetrics(rule) : [];
    if (own.length > 0) {
      for (const metric of own) metrics.push({ ruleId, metric });
      continue;
    }
    const metric = buildRuleMetricFromActionType(matched.action_type);
    if (metric) {
      metrics.push({
        ruleId,
        metric,
        ...(matched.action_type === "quick_retry_breakpoint" ? { tooltip: QUICK_RETRY_BREAKPOINT_HINT } : {}),
      });
    }
  }
  return metrics;
}
