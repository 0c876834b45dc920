// Cleaning the records sessions carry.
import type { MatchedRule as NativeMatchedRule } from "../bindings/generated";

/** A matched rule as the lists hold it: the native record, whose action is unknown for a bare rule id. */
export type MatchedRule = Omit<NativeMatchedRule, "action_type"> & { action_type: string | null };

export function normalizeOptionalText(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return trimmed ? trimmed : undefined;
}

export function normalizeMatchedRules(value: unknown): MatchedRule[] {
  if (!Array.isArray(value)) return [];
  const rules: MatchedRule[] = [];
  for (const entry of value) {
    if (typeof entry === "string") {
      const id = entry.trim();
      if (id) rules.push({ rule_id: id, rule_name: id, matched_conditions: [], action_type: null });
      continue;
    }
    if (!entry || typeof entry !== "object" || Array.isArray(entry)) continue;
    const record = entry as Record<string, unknown>;
    const id = normalizeOptionalText(record.rule_id);
    if (!id) continue;
    rules.push({
      rule_id: id,
      rule_name: typeof record.rule_name === "string" ? record.rule_name : null,
      matched_conditions: Array.isArray(record.matched_conditions) ? (record.matched_conditions as string[]) : [],
      action_type: typeof record.action_type === "string" ? record.action_type : null,
    });
  }
  return rules;
}
