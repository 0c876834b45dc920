import { expect, test } from "vitest";
import { buildRuleMetrics } from "../model/metrics";
import type { ForwardRule, RuleAction } from "../model/types";

const ruleWith = (actions: RuleAction[]): ForwardRule => ({ id: "r", description: "r", enabled: true, match: {}, actions });

test.each<[string, RuleAction[], Array<[string, string, string, string?]>]>([
  [
    "outlet, modify chips and one chip per common text",
    [
      { type: "reject", id: "x", status: 403 },
      { type: "modify_response", id: "m", operations: [] },
      { type: "breakpoint", id: "b1", mode: "response" },
      { type: "breakpoint", id: "b2", mode: "response" },
      { type: "delay_request", id: "d", delayMs: 1 },
      { type: "rate_limit", id: "l", requestSpeed: { max: 1 }, responseSpeed: { max: 1 } },
    ],
    [
      ["resolve", "Reject", "rule-editor-action-x"],
      ["modify-response", "Modify Response", "rule-editor-action-m"],
      ["common-响应断点", "响应断点", "rule-editor-action-b1", "pause"],
      ["common-请求延时", "请求延时", "rule-editor-action-d", "clock"],
      ["common-请求/响应限速", "请求/响应限速", "rule-editor-action-l", "gauge"],
    ],
  ],
  [
    "actions without ids point at their sections; disabled actions give no chip",
    [
      { type: "forward", subType: "content" },
      { type: "delay_response", delayMs: 1 },
      { type: "dns_resolve", id: "n", mode: "default", enabled: false },
      { type: "rate_limit", mode: "offline", responseSpeed: { max: 1 } },
    ],
    [
      ["resolve", "MapLocal", "resolve-section"],
      ["common-响应延时", "响应延时", "response-actions-section", "clock"],
      ["common-响应离线", "响应离线", "response-actions-section", "gauge"],
    ],
  ],
])("chips: %s", (_name, actions, expected) => {
  expect(buildRuleMetrics(ruleWith(actions)).map((m) => [m.key, m.text, m.targetId, ...(m.icon ? [m.icon] : [])])).toEqual(expected);
});
