// @vitest-environment jsdom
import { afterEach, beforeEach, expect, test, vi } from "vitest";

vi.mock("../../../shell", () => import("../../../../tests/unit/fakeShell"));

import { native } from "../../../../tests/unit/fakeShell";
import { useBreakpointStore } from "../../../stores/breakpointStore";
import { applyBreakpointEvent } from "../useBreakpointEvents";
import { holdTemporaryRule, sweepTemporaryRules } from "../temporaryRules";
import { hit } from "./hits";

let stored: string[] = [];

beforeEach(() => {
  native.reset();
  useBreakpointStore.getState().clear();
  stored = ["rule-1", "tmp_retry_bp_waiting", "tmp_retry_bp_left", "tmp_retry_bp_held"];
  native.answers.set("get_forward_rules_config", () => stored.map((id) => ({ id, description: id, enabled: true, match: {}, actions: [] })));
  native.answers.set("delete_forward_rule_config", (args) => {
    stored = stored.filter((id) => id !== args.id);
    return null;
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const deleted = () => native.calls.filter((c) => c.cmd === "delete_forward_rule_config").map((c) => c.args.id);
const resolved = (hitId: string) => ({ type: "Resolved", data: { hit_id: hitId, stage: "request", action: "continue", timeout: false, timestamp_ms: 0 } }) as const;

test("the main window deletes a temporary rule once its hit has ended, not while a retry still owns it", async () => {
  const release = holdTemporaryRule("tmp_retry_bp_held");
  applyBreakpointEvent({ type: "Hit", data: hit({ hit_id: "a", rule_id: "tmp_retry_bp_left" }) }, "main");
  applyBreakpointEvent({ type: "Hit", data: hit({ hit_id: "b", rule_id: "tmp_retry_bp_held" }) }, "main");
  applyBreakpointEvent({ type: "Hit", data: hit({ hit_id: "c", rule_id: "rule-1" }) }, "main");
  for (const id of ["a", "b", "c"]) applyBreakpointEvent(resolved(id), "main");
  await vi.waitFor(() => expect(deleted()).toEqual(["tmp_retry_bp_left"]));
  release();
  // Another window leaves the deletion to the main one.
  applyBreakpointEvent({ type: "Hit", data: hit({ hit_id: "d", rule_id: "tmp_retry_bp_waiting" }) }, "breakpoints");
  applyBreakpointEvent(resolved("d"), "breakpoints");
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(deleted()).toEqual(["tmp_retry_bp_left"]);
});

test("a page opened after a reload or a restart sweeps the temporary rules no waiting hit needs", async () => {
  const release = holdTemporaryRule("tmp_retry_bp_held");
  useBreakpointStore.getState().addHit(hit({ hit_id: "w", rule_id: "tmp_retry_bp_waiting" }));
  await sweepTemporaryRules();
  expect(deleted()).toEqual(["tmp_retry_bp_left"]);
  expect(stored).toEqual(["rule-1", "tmp_retry_bp_waiting", "tmp_retry_bp_held"]);
  release();
});
