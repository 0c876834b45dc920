// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import "./jsdomStubs";
import { NATIVE_RULES } from "./nativeRules";

// A bridge holding the stored rules and what the program reports of kestrow.dat's unreadable
// entries; storing a rule whose id names such an entry replaces it, so the report loses it.
const bridge = vi.hoisted(() => ({
  rules: [] as Array<{ id: string }>,
  warnings: [] as Array<{ section: string; pointer: string; id: string | null; reason: string }>,
  refuseWarnings: false,
  calls: [] as string[],
}));

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }) }));
vi.mock("../../../shell", async (original) => ({
  ...(await original<typeof import("../../../shell")>()),
  isDesktopShell: true,
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    bridge.calls.push(cmd);
    switch (cmd) {
      case "get_config_store_warnings":
        if (bridge.refuseWarnings) throw `unknown command ${cmd}`;
        return structuredClone(bridge.warnings);
      case "get_forward_rules_config":
        return structuredClone(bridge.rules);
      case "get_rule_dns_configs":
        return { defaultEnvironment: "prod", environments: {}, globalHosts: {} };
      case "get_rule_rate_limits":
        return { requestSpeed: { max: 0 }, responseSpeed: { max: 0 } };
      case "get_rule_settings":
        return { enableLogging: true };
      case "upsert_forward_rule_config": {
        const rule = args.rule as { id: string };
        bridge.rules = [...bridge.rules.filter((r) => r.id !== rule.id), rule];
        bridge.warnings = bridge.warnings.filter((w) => w.id !== rule.id);
        return null;
      }
      default:
        throw `unexpected command ${cmd}`;
    }
  },
}));

import { Index } from "../components/RulesDialog";
import { initialRulesFields, useRulesStore } from "../rulesStore";

vi.setConfig({ testTimeout: 60000 });

const rejectRule = NATIVE_RULES.find((rule) => rule.id === "reject")!;
const brokenEntry = { section: "forwardRules", pointer: "/forwardRules/1", id: "reject", reason: 'unknown action type "teleport"' };
const wholeSection = { section: "rateLimits", pointer: "rateLimits", id: null, reason: "expected an object" };

beforeEach(() => {
  localStorage.clear();
  useRulesStore.setState(initialRulesFields());
  bridge.rules = [rejectRule];
  bridge.warnings = [];
  bridge.refuseWarnings = false;
  bridge.calls = [];
});
afterEach(cleanup);

const openDialog = () =>
  render(
    <Theme>
      <Index initialSection="rules" />
    </Theme>,
  );

const warningReads = () => bridge.calls.filter((cmd) => cmd === "get_config_store_warnings").length;

test("unreadable entries show a lasting warning naming each one, gone once a save replaces them", async () => {
  bridge.warnings = [brokenEntry, wholeSection];
  openDialog();
  const warning = await screen.findByTestId("config-store-warning");
  expect(warning.textContent).toContain("kestrow.dat 中有 2 个条目无法读取");
  expect(screen.getAllByTestId("config-store-warning-entry").map((entry) => entry.textContent)).toEqual([
    '「reject」：unknown action type "teleport"',
    "「rateLimits」：expected an object",
  ]);
  expect(warning.textContent).toContain("这些条目已原样保留在 kestrow.dat 中，未被修改，其余规则照常生效；保存相同 ID 的规则将替换对应条目。");

  // Browsing the sections neither hides it nor reads again.
  fireEvent.click(screen.getByTestId("rules-section-settings"));
  fireEvent.click(screen.getByTestId("rules-section-rules"));
  expect(screen.getByTestId("config-store-warning")).toBeTruthy();
  expect(warningReads()).toBe(1);

  // Saving a rule with the broken entry's id replaces it; the other warning stays.
  await screen.findByTestId("rule-description");
  fireEvent.click(screen.getByTestId("rule-description"));
  fireEvent.change(screen.getByTestId("rule-description-input"), { target: { value: "fixed" } });
  await act(async () => fireEvent.click(screen.getByTestId("rule-save")));
  await waitFor(() => expect(screen.getAllByTestId("config-store-warning-entry")).toHaveLength(1));
  expect(screen.getByTestId("config-store-warning-entry").textContent).toBe("「rateLimits」：expected an object");
  expect(warningReads()).toBe(2);

  bridge.warnings = [];
  await act(() => useRulesStore.getState().updateRule("reject", { description: "again" }));
  await waitFor(() => expect(screen.queryByTestId("config-store-warning")).toBeNull());
  expect(warningReads()).toBe(3);
});

test.each([
  ["an empty answer", false],
  ["a refused call (an older program)", true],
])("nothing shows for %s", async (_, refused) => {
  bridge.refuseWarnings = refused;
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  openDialog();
  await screen.findByTestId("rule-description");
  await waitFor(() => expect(warningReads()).toBe(1));
  await act(async () => {});
  expect(screen.queryByTestId("config-store-warning")).toBeNull();
  if (refused) expect(warn).toHaveBeenCalledWith("读取 kestrow.dat 的警告失败:", "unknown command get_config_store_warnings");
  else expect(warn).not.toHaveBeenCalled();
  warn.mockRestore();
});
