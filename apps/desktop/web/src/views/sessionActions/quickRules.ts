// A rule for one session's request in one click, or the rule that already does the same.
import type { SessionItem } from "../../stores/sessionStore";
import { createDefaultAction } from "../rules/model/defaults";
import { ACTION_METADATA } from "../rules/model/pipeline";
import type { ForwardRule, RuleActionType, RuleMatchConfig, StringMatcher } from "../rules/model/types";
import { requestTarget } from "./requestTarget";

export interface QuickMatch {
  domain: StringMatcher;
  path: StringMatcher;
  query?: Record<string, StringMatcher>;
}

/** The match of a quick rule, or undefined when the session names no host. */
export function quickMatchFor(session: SessionItem): QuickMatch | undefined {
  const target = requestTarget(session);
  if (!target.host) return undefined;
  return {
    domain: { type: "exact", value: target.host },
    path: { type: "exact", value: target.path },
    ...(target.query ? { query: target.query } : {}),
  };
}

const matcherKey = (matcher: StringMatcher | null | undefined) => (matcher ? `${matcher.type}\u0000${matcher.value}` : "");

const queryKey = (query: Record<string, StringMatcher> | null | undefined) =>
  Object.keys(query ?? {})
    .sort()
    .map((name) => `${name}=${matcherKey(query![name])}`)
    .join("&");

export function isSameQuickMatch(a: RuleMatchConfig | QuickMatch, b: RuleMatchConfig | QuickMatch): boolean {
  return matcherKey(a.domain) === matcherKey(b.domain) && matcherKey(a.path) === matcherKey(b.path) && queryKey(a.query) === queryKey(b.query);
}

export function findReusableQuickRule(rules: readonly ForwardRule[], match: QuickMatch, actionType: RuleActionType): ForwardRule | undefined {
  return rules.find((rule) => isSameQuickMatch(rule.match, match) && rule.actions.some((action) => action.type === actionType));
}

export function createQuickRule(match: QuickMatch, actionType: RuleActionType, now = Date.now()): ForwardRule {
  const label = ACTION_METADATA[actionType]?.label ?? actionType;
  return {
    id: `rule_${now.toString(36)}`,
    description: `Quick ${label} for ${match.domain.value}${match.path.value}`,
    enabled: true,
    match: { ...match },
    actions: [createDefaultAction(actionType)],
  };
}
