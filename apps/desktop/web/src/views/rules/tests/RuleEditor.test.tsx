// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import "./jsdomStubs";

const native = vi.hoisted(() => ({ upserts: [] as unknown[] }));

vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }) }));
vi.mock("../../../bindings/commands", () => ({
  commands: {
    upsertForwardRuleConfig: (rule: unknown) => {
      native.upserts.push(rule);
      return Promise.resolve({ status: "ok" as const, data: null });
    },
  },
}));

import { toast } from "sonner";
import { RuleEditor } from "../components/RuleEditor";
import { draftKey } from "../model/drafts";
import { RULE_EDITOR_FOCUS_EVENT } from "../model/metrics";
import type { ForwardRule } from "../model/types";
import { useRulesStore } from "../rulesStore";

vi.setConfig({ testTimeout: 60000 });

const globalRule: ForwardRule = {
  id: "global",
  description: "global",
  enabled: true,
  match: { headers: { "x-a": { type: "exact", value: "1" } } },
  actions: [{ type: "delay_request", id: "wait", enabled: true, delayMs: 500 }],
};
const wildcardRule: ForwardRule = {
  id: "wild",
  description: "wild",
  enabled: true,
  match: { domains: [{ type: "wildcard", value: "*.a.test" }], path: { type: "wildcard", value: "/x/*" } },
  actions: [{ type: "map_remote", id: "to", enabled: true, target: "http://127.0.0.1:3000/$1/$2", followRedirects: true, timeoutMs: 10000, protocol: "follow" }],
};

function open(ruleId: string) {
  act(() => useRulesStore.setState({ rules: [globalRule, wildcardRule], selectedRuleId: ruleId }));
}

beforeEach(() => {
  localStorage.clear();
  native.upserts = [];
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.info).mockClear();
  render(
    <Theme>
      <RuleEditor />
    </Theme>,
  );
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("saving", () => {
  test("a rule without domain, path, method and port asks first, even with header conditions", async () => {
    open("global");
    fireEvent.click(screen.getByTestId("rule-description"));
    fireEvent.change(screen.getByTestId("rule-description-input"), { target: { value: "everything" } });
    fireEvent.click(screen.getByTestId("rule-save"));
    expect(screen.getByText("全局配置确认")).toBeTruthy();
    expect(screen.getByText("该配置未设置任何匹配条件，保存后将应用于所有请求。确定要继续保存吗？")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    expect(native.upserts).toEqual([]);
    fireEvent.click(screen.getByTestId("rule-save"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "确认保存" })));
    expect(native.upserts).toMatchObject([{ id: "global", description: "everything" }]);
    expect(toast.success).toHaveBeenCalledWith("配置已生效", expect.objectContaining({ description: '规则 "global" 已保存' }));
    expect(localStorage.getItem(draftKey("global"))).toBeNull();
  });

  test("a stored draft comes back with its notice", () => {
    localStorage.setItem(draftKey("wild"), JSON.stringify({ ...wildcardRule, description: "from draft" }));
    open("wild");
    expect(screen.getByTestId("rule-description").textContent).toBe("from draft");
    expect(toast.info).toHaveBeenCalledWith("已恢复未保存的草稿", expect.objectContaining({ description: "点击保存以应用更改" }));
    expect(screen.getByTestId("rule-save").dataset.dirty).toBe("true");
  });
});

describe("focusing an element on request", () => {
  const focus = (ruleId: string, targetId: string) =>
    act(() => {
      window.dispatchEvent(new CustomEvent(RULE_EDITOR_FOCUS_EVENT, { detail: { ruleId, targetId } }));
    });

  test("the named element is scrolled to and flashed for a moment; a request for another rule waits for it", () => {
    vi.useFakeTimers();
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    open("global");
    focus("global", "rule-editor-action-wait");
    act(() => vi.advanceTimersToNextFrame());
    const card = document.getElementById("rule-editor-action-wait")!;
    expect(card.classList.contains("rule-editor-flash")).toBe(true);
    expect(scrolled).toHaveBeenCalledWith({ behavior: "smooth", block: "start" });
    act(() => vi.advanceTimersByTime(1600));
    expect(card.classList.contains("rule-editor-flash")).toBe(false);

    focus("wild", "resolve-section");
    open("wild");
    act(() => vi.advanceTimersByTime(120));
    act(() => vi.advanceTimersToNextFrame());
    expect(document.getElementById("resolve-section")!.classList.contains("rule-editor-flash")).toBe(true);
  });
});

test("wildcards become named templates in the match and in the MapRemote target", () => {
  open("wild");
  expect(screen.getByText("可转换为命名模板以提高可读性")).toBeTruthy();
  expect(screen.getAllByTestId("match-variable-badge").map((b) => b.textContent)).toEqual(["$1", "$2"]);
  fireEvent.click(screen.getByTestId("named-template-convert"));
  fireEvent.change(screen.getAllByTestId("named-template-name")[1]!, { target: { value: "id" } });
  expect(screen.getByText("域名: {var1}.a.test")).toBeTruthy();
  expect(screen.getByText("路径: /x/{id}")).toBeTruthy();
  fireEvent.click(screen.getByTestId("named-template-apply"));
  const draft = JSON.parse(localStorage.getItem(draftKey("wild"))!) as ForwardRule;
  expect(draft.match).toEqual({ domains: [{ type: "template", value: "{var1}.a.test" }], path: { type: "template", value: "/x/{id}" } });
  expect(draft.actions[0]).toMatchObject({ target: "http://127.0.0.1:3000/$var1/$id" });
  expect(screen.getAllByTestId("match-variable-badge").map((b) => b.textContent)).toEqual(["$var1", "$id"]);
});
