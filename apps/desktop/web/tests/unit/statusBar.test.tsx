// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Theme } from "@radix-ui/themes";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const native = vi.hoisted(() => ({ calls: [] as string[] }));
vi.mock("../../src/shell", () => ({
  isDesktopShell: true,
  currentLabel: () => "main",
  invoke: async (cmd: string) => {
    native.calls.push(cmd);
    if (cmd === "get_forward_rules_config") return [];
    throw `unexpected command ${cmd}`;
  },
  emit: async () => {},
  listen: () => () => {},
}));
vi.mock("sonner", () => ({ toast: Object.assign(() => {}, { success: () => {}, error: () => {}, info: () => {} }) }));

import { initialSessionListState, useSessionStore, type SessionItem } from "../../src/stores/sessionStore";
import type { ForwardRule } from "../../src/views/rules/model/types";
import { useRulesStore } from "../../src/views/rules/rulesStore";
import { RequestTableStatusBar } from "../../src/views/sessionFilters/RequestTableStatusBar";
import { buildSessionRuleMetrics, QUICK_RETRY_BREAKPOINT_HINT } from "../../src/views/sessionFilters/sessionRuleMetrics";

const rule = (id: string, actions: ForwardRule["actions"]): ForwardRule => ({ id, description: id, enabled: true, match: {} as ForwardRule["match"], actions });

const show = (item: SessionItem) => {
  useSessionStore.setState({ ...initialSessionListState(), sessions: [item], selectedSessionId: item.id });
  return render(<Theme><RequestTableStatusBar shown={1} /></Theme>);
};

beforeEach(() => {
  native.calls = [];
  useRulesStore.setState({ rules: [] });
});
afterEach(cleanup);

describe("rule metrics of a session", () => {
  it("takes a stored rule's metrics, else one chip for the record's action type, with the quick-retry hint", () => {
    const stored = rule("r1", [
      { type: "modify_request", id: "a1", operations: [] },
      { type: "delay_response", id: "a2", delayMs: 10 } as unknown as ForwardRule["actions"][number],
    ]);
    const metrics = buildSessionRuleMetrics(
      [
        { rule_id: " r1 ", action_type: "forward" },
        { rule_id: "gone", action_type: "quick_retry_breakpoint" },
        { rule_id: "odd", action_type: "unknown_kind" },
      ],
      [stored],
    );
    expect(metrics.map((m) => [m.ruleId, m.metric.text, m.tooltip])).toEqual([
      ["r1", "Modify Request", undefined],
      ["r1", "响应延时", undefined],
      ["gone", "临时重试断点", QUICK_RETRY_BREAKPOINT_HINT],
    ]);
  });
});

describe("RequestTableStatusBar", () => {
  it("shows the DNS and downstream-proxy badges, which open their rules sections", () => {
    const opened: unknown[] = [];
    const listener = (event: Event) => opened.push((event as CustomEvent).detail);
    window.addEventListener("open-rules-config", listener);
    show({ id: "s", url: "https://a.test/x?q=1", dns: { source: "GlobalConfig" }, downstream_proxy_ip: "10.1.1.1", downstream_proxy_port: 8080 } as unknown as SessionItem);
    fireEvent.click(screen.getByTestId("status-dns-badge"));
    expect(screen.getByTestId("status-proxy-badge").textContent).toBe("Downstream Proxy: 10.1.1.1:8080");
    fireEvent.click(screen.getByTestId("status-proxy-badge"));
    window.removeEventListener("open-rules-config", listener);
    expect(opened).toEqual([{ section: "dns" }, { section: "downstream-proxy" }]);
    expect(screen.getByTestId("status-url").textContent).toContain("?q=1");
  });

  it("shows five of seven rule chips and a ... for the rest; a chip opens the rule and then focuses its part", async () => {
    const matched = ["forward", "reject", "modify_request", "modify_response", "dns_resolve", "rate_limit", "delay_request"].map((type, n) => ({
      rule_id: `gone-${n}`,
      action_type: type,
    }));
    show({ id: "s", url: "http://a.test/", matched_rules: matched } as SessionItem);
    expect(screen.getAllByTestId("status-rule-metric").map((chip) => chip.textContent)).toEqual(["MapRemote", "Reject", "Modify Request", "Modify Response", "DNS 解析"]);
    expect(screen.getByTestId("status-rule-more").textContent).toBe("...");
    // With matched rules and an empty rules store, the store is asked to load them.
    await vi.waitFor(() => expect(native.calls).toContain("get_forward_rules_config"));

    const events: [string, unknown][] = [];
    const record = (event: Event) => events.push([event.type, (event as CustomEvent).detail]);
    window.addEventListener("open-rules-config", record);
    window.addEventListener("kestrow:rule-editor-focus", record);
    vi.useFakeTimers({ toFake: ["requestAnimationFrame"] });
    fireEvent.click(screen.getAllByTestId("status-rule-metric")[2]!);
    expect(events).toEqual([["open-rules-config", { section: "rules", ruleId: "gone-2" }]]);
    act(() => vi.advanceTimersToNextFrame());
    expect(events).toHaveLength(1);
    act(() => vi.advanceTimersToNextFrame());
    expect(events[1]).toEqual(["kestrow:rule-editor-focus", { ruleId: "gone-2", targetId: "request-actions-section" }]);
    vi.useRealTimers();
    window.removeEventListener("open-rules-config", record);
    window.removeEventListener("kestrow:rule-editor-focus", record);
  });

  it("a URL that starts with / shows as it is", () => {
    show({ id: "s", url: "/relative?x=1" } as SessionItem);
    expect(screen.getByTestId("status-url").textContent).toBe("/relative?x=1");
  });
});
