import { beforeEach, describe, expect, test, vi } from "vitest";

const native = vi.hoisted(() => ({
  rules: [] as unknown[],
  failUpsert: undefined as string | undefined,
  calls: [] as Array<[string, unknown]>,
}));

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }) }));
vi.mock("../../../bindings/commands", () => {
  const ok = <T>(data: T) => Promise.resolve({ status: "ok" as const, data });
  return {
    commands: {
      getForwardRulesConfig: () => ok(structuredClone(native.rules)),
      upsertForwardRuleConfig: (rule: { id: string }) => {
        native.calls.push(["upsert", rule]);
        if (native.failUpsert) return Promise.resolve({ status: "error" as const, error: native.failUpsert });
        native.rules = [...native.rules.filter((r) => (r as { id: string }).id !== rule.id), rule];
        return ok(null);
      },
      updateForwardRulesConfig: (rules: unknown[]) => {
        native.calls.push(["update", rules]);
        native.rules = rules;
        return ok(null);
      },
      deleteForwardRuleConfig: () => ok(null),
      updateRuleDnsConfigs: () => ok(null),
      updateRuleRateLimits: () => ok(null),
      updateRuleSettings: () => ok(null),
      getRuleDnsConfigs: () => ok({}),
      getRuleRateLimits: () => ok({}),
      getRuleSettings: () => ok({ enableLogging: true }),
    },
  };
});

import { toast } from "sonner";
import { checkImportDocument } from "../model/importExport";
import { createDefaultRule } from "../model/defaults";
import { toBackend } from "../model/conversion";
import { initialRulesFields, useRulesStore } from "../rulesStore";

const ruleNamed = (id: string) => ({ ...createDefaultRule(id), description: id });

beforeEach(() => {
  native.rules = [toBackend(ruleNamed("a")), toBackend(ruleNamed("b"))];
  native.failUpsert = undefined;
  native.calls = [];
  useRulesStore.setState(initialRulesFields());
  vi.mocked(toast.error).mockClear();
});

describe("rules store", () => {
  test("loads the rules and selects the first", async () => {
    await useRulesStore.getState().loadRules();
    expect(useRulesStore.getState().rules.map((r) => r.id)).toEqual(["a", "b"]);
    expect(useRulesStore.getState().selectedRuleId).toBe("a");
  });

  test("a refused save rolls the list back, reloads it and shows the native error", async () => {
    await useRulesStore.getState().loadRules();
    native.failUpsert = "Failed to upsert forward rule config: disk full";
    // Meanwhile the native side holds a rule this window has not seen: the reload brings it.
    native.rules = [...native.rules, toBackend(ruleNamed("c"))];
    const pending = useRulesStore.getState().updateRule("a", { description: "changed" });
    expect(useRulesStore.getState().rules[0]!.description).toBe("changed");
    expect(await pending).toBe(false);
    expect(useRulesStore.getState().rules[0]!.description).toBe("a");
    expect(toast.error).toHaveBeenCalledWith("Failed to upsert forward rule config: disk full");
    await vi.waitFor(() => expect(useRulesStore.getState().rules).toHaveLength(3));
  });

  test("reordering sends the whole list in the new order", async () => {
    await useRulesStore.getState().loadRules();
    await useRulesStore.getState().reorderRules(1, 0);
    expect(useRulesStore.getState().rules.map((r) => r.id)).toEqual(["b", "a"]);
    expect((native.calls.at(-1)![1] as Array<{ id: string }>).map((r) => r.id)).toEqual(["b", "a"]);
  });

  test("an export imported again gives the same rules", async () => {
    await useRulesStore.getState().loadRules();
    const exported = JSON.stringify(useRulesStore.getState().exportConfig());
    useRulesStore.setState(initialRulesFields());
    native.rules = [];
    const checked = checkImportDocument(exported);
    expect(checked.ok).toBe(true);
    if (!checked.ok) return;
    expect(await useRulesStore.getState().importConfig(checked.document)).toBe(true);
    expect(useRulesStore.getState().exportConfig()).toEqual(JSON.parse(exported));
  });
});

describe("import documents", () => {
  test.each([
    ["{", /^文件不是有效的 JSON/],
    ['{"rules": []}', /^无效的配置文件格式$/],
    ['{"version": "1.0", "rules": [{"id": "Bad", "description": "", "enabled": true, "actions": []}]}', /^第 1 条规则: 规则 ID 仅支持/],
    ['{"version": "1.0", "rules": [{"id": "a", "description": "", "enabled": true, "actions": [{"type": "teleport"}]}]}', /^第 1 条规则的动作 1 类型无效$/],
    [
      '{"version": "1.0", "rules": [{"id": "a", "description": "", "enabled": true, "actions": []}, {"id": "a", "description": "", "enabled": true, "actions": []}]}',
      /^第 2 条规则: 规则 ID "a" 已存在$/,
    ],
  ])("%s is refused whole", (text, message) => {
    const checked = checkImportDocument(text);
    expect(checked.ok).toBe(false);
    if (!checked.ok) expect(checked.message).toMatch(message);
  });
});
