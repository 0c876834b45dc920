// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("../../../shell", async () => ({
  ...(await import("../../../../tests/unit/fakeShell")),
  writeClipboardText: async (text: string) => {
    clipboard.text = text;
  },
}));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn(), warning: vi.fn() }) }));
const clipboard = vi.hoisted(() => ({ text: "" }));

import "../../rules/tests/jsdomStubs";
import { toast } from "sonner";
import { native } from "../../../../tests/unit/fakeShell";
import { useSessionStore, type SessionItem } from "../../../stores/sessionStore";
import { initialRulesFields, useRulesStore } from "../../rules/rulesStore";
import { highlightColors } from "../../sessions/display";
import { buildSessionMenu, type MenuEntry } from "../menuModel";
import { findReusableQuickRule, quickMatchFor } from "../quickRules";
import { loadRequestBody } from "../requestBody";
import { SessionContextMenu } from "../SessionContextMenu";
import { addSessionHostToBypass, buildSessionCurl, deleteSessionById } from "../sessionActions";

const session = (extra: Partial<SessionItem> = {}): SessionItem => ({
  id: "s1",
  url: "https://api.example.test/items?b=2&a=1?x",
  method: "GET",
  request: { headers: { accept: "*/*" } },
  ...extra,
});

const labels = (entries: MenuEntry[], submenu: string) =>
  (entries.find((entry) => entry.kind === "submenu" && entry.label === submenu) as Extract<MenuEntry, { kind: "submenu" }>).items.map((entry) => (entry.kind === "item" ? entry.label : "-"));

beforeEach(() => {
  native.reset();
  useSessionStore.setState({ sessions: [session()] });
  useRulesStore.setState(initialRulesFields());
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
});
afterEach(cleanup);

describe("the menu as the session is", () => {
  test.each([
    ["no colour", "", "✓ 清除高亮", "  🔵 蓝色"],
    ["blue", ` ${highlightColors[5].value} `, "  清除高亮", "✓ 🔵 蓝色"],
  ])("%s: the check mark sits on the right entry", (_name, colors, clear, blue) => {
    const entries = labels(buildSessionMenu(session({ colors }), { proxyUrl: "" }), "高亮");
    expect(entries[0]).toBe(clear);
    expect(entries[6]).toBe(blue);
    expect(entries).toHaveLength(11);
  });

  test.each([
    [{}, "置顶", "保存"],
    [{ pinned: true, saved: true }, "取消置顶", "取消保存"],
  ])("marks %j read %s and %s", (marks, pin, save) => {
    const top = buildSessionMenu(session(marks), { proxyUrl: "" }).map((entry) => (entry.kind === "separator" ? "-" : entry.label));
    expect(top.slice(-6)).toEqual(["-", pin, save, "高亮", "编辑备注...", "删除记录"]);
  });
});

describe("quick rules", () => {
  test("only the text between the first and a second ? is the query; names compare sorted", () => {
    const match = quickMatchFor(session())!;
    expect(match).toEqual({
      domain: { type: "exact", value: "api.example.test" },
      path: { type: "exact", value: "/items" },
      query: { b: { type: "exact", value: "2" }, a: { type: "exact", value: "1" } },
    });
    const rule = { id: "r", description: "", enabled: true, match: { ...match, query: { a: match.query!.a!, b: match.query!.b! } }, actions: [{ id: "x", enabled: true, type: "breakpoint" }] };
    expect(findReusableQuickRule([rule as never], match, "breakpoint")?.id).toBe("r");
    expect(findReusableQuickRule([rule as never], match, "reject")).toBeUndefined();
    const more = quickMatchFor(session({ url: "https://api.example.test/items?b=2&a=1&c=3" }))!;
    expect(findReusableQuickRule([rule as never], more, "breakpoint")).toBeUndefined();
  });
});

describe("request bodies", () => {
  test.each([
    ["inline text", { body: "abc", bodySize: 3 }, undefined, { kind: "text", text: "abc" }],
    ["no body", { bodySize: 0 }, undefined, { kind: "none" }],
    ["kept apart", { bodyPath: "/b/1", bodySize: 2 }, [0xc3, 0xa9], { kind: "text", text: "é" }],
    ["cut inline copy", { body: "ab", bodySize: 4 }, [0, 255, 1, 2], { kind: "bytes", bytes: Uint8Array.of(0, 255, 1, 2) }],
    // A row made from the session's first live events: its size is not known yet.
    ["size not known yet", {}, [0x61, 0x62], { kind: "text", text: "ab" }],
  ])("%s", async (_name, request, stored, expected) => {
    if (stored) native.answers.set("get_session_body", () => stored);
    expect(await loadRequestBody(session({ request: { headers: {}, ...request } }))).toEqual(expected);
    expect(native.calls.map((call) => call.cmd)).toEqual(stored ? ["get_session_body"] : []);
  });

  test("the cURL command carries the stored body and goes through the proxy", async () => {
    native.answers.set("get_session_body", () => Array.from(new TextEncoder().encode("x='$(touch y)'")));
    const text = await buildSessionCurl(session({ method: "POST", request: { headers: { "x-q": "`id`" }, bodyPath: "/b", bodySize: 14 } }), "http://127.0.0.1:9");
    expect(text).toContain(`--data-raw 'x='\\''$(touch y)'\\'''`);
    expect(text).toContain("-H 'x-q: `id`'");
    expect(text).toContain("--proxy 'http://127.0.0.1:9'");
  });
});

describe("actions", () => {
  test("a failed delete leaves the row; a done one removes it", async () => {
    native.answers.set("delete_session", () => {
      throw "database is locked";
    });
    expect(await deleteSessionById("s1")).toBe(false);
    expect(useSessionStore.getState().sessions).toHaveLength(1);
    native.answers.set("delete_session", () => null);
    expect(await deleteSessionById("s1")).toBe(true);
    expect(useSessionStore.getState().sessions).toHaveLength(0);
  });

  test("a host already in the blacklist's custom group only switches the mode", async () => {
    const stored = { mode: "Whitelist", whitelistGroups: [], blacklistGroups: [{ id: "custom", name: "Custom", enabled: true, system: false, entries: [{ pattern: { Exact: "api.example.test" }, enabled: true }] }] };
    native.answers.set("get_bypass_rules_store", () => stored);
    native.answers.set("update_bypass_rules_store", () => null);
    expect(await addSessionHostToBypass(session(), "blacklist")).toBe(true);
    expect(native.calls[1]!.args.bypassStore).toEqual({ ...stored, mode: "Blacklist" });
    expect(toast.success).toHaveBeenCalledWith("域名已存在，Bypass 模式切换为黑名单");
  });
});

test("a right click on a row opens the menu for that row; delete removes it", async () => {
  native.answers.set("delete_session", () => null);
  render(
    <Theme>
      <SessionContextMenu>
        <div data-testid="body">
          <div data-session-id="s1" role="row">
            <div role="cell">GET   /items</div>
          </div>
        </div>
      </SessionContextMenu>
    </Theme>,
  );
  fireEvent.contextMenu(screen.getByText("GET /items", { normalizer: (text) => text.replace(/\s+/g, " ") }));
  fireEvent.click(await screen.findByTestId("menu-copy-cell"));
  await waitFor(() => expect(clipboard.text).toBe("GET /items"));
  fireEvent.contextMenu(screen.getByRole("cell"));
  fireEvent.click(await screen.findByTestId("menu-delete"));
  await waitFor(() => expect(useSessionStore.getState().sessions).toEqual([]));
  expect(native.calls.filter((call) => call.cmd === "delete_session")).toEqual([{ cmd: "delete_session", args: { sessionId: "s1" } }]);
});
