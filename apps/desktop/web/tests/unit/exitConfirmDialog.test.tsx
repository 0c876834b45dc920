// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const shell = vi.hoisted(() => {
  class BridgeError extends Error {}
  const stateListeners = new Set<(state: string) => void>();
  return {
    BridgeError,
    label: "main",
    state: "open",
    answers: new Map<string, () => unknown>(),
    calls: [] as string[],
    listeners: new Map<string, Set<(event: { event: string; payload: unknown }) => void>>(),
    stateListeners,
    setState(state: string) {
      this.state = state;
      for (const listener of [...stateListeners]) listener(state);
    },
  };
});

vi.mock("../../src/shell", () => ({
  isDesktopShell: true,
  BridgeError: shell.BridgeError,
  currentLabel: () => shell.label,
  invoke: async (cmd: string) => {
    shell.calls.push(cmd);
    const answer = shell.answers.get(cmd);
    if (!answer) throw `unexpected command ${cmd}`;
    return answer();
  },
  openKeyValueStore: () => ({ get: async () => undefined, set: async () => {}, save: async () => {} }),
  listen: (event: string, handler: (event: { event: string; payload: unknown }) => void) => {
    const handlers = shell.listeners.get(event) ?? new Set();
    shell.listeners.set(event, handlers.add(handler));
    return () => handlers.delete(handler);
  },
  getBridge: () => ({
    get connectionState() {
      return shell.state;
    },
    onStateChange(listener: (state: string) => void) {
      shell.stateListeners.add(listener);
      return () => shell.stateListeners.delete(listener);
    },
  }),
}));

import { ExitConfirmDialog } from "../../src/components/ExitConfirmDialog";

const unsaved = { sessions: [{ id: "s1", is_important: false, note: null, colors: null }], total: 1, page: 1, page_size: 200 };
const requestExit = () =>
  act(async () => {
    for (const handler of shell.listeners.get("app-exit-requested") ?? []) handler({ event: "app-exit-requested", payload: null });
  });
const errors: string[] = [];

describe("the exit question", () => {
  beforeEach(() => {
    shell.label = "main";
    shell.state = "open";
    shell.calls.length = 0;
    shell.answers.clear();
    shell.stateListeners.clear();
    shell.listeners.clear();
    shell.answers.set("list_sessions", () => unsaved);
    shell.answers.set("confirm_exit", () => null);
    errors.length = 0;
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => errors.push(args.map(String).join(" ")));
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it.each(["unknown-route", "settings", "bypass-rules"])("is not asked in a %s window", async (label) => {
    shell.label = label;
    render(<Theme><ExitConfirmDialog /></Theme>);
    await requestExit();
    expect(shell.calls).toEqual([]);
    expect(screen.queryByText("确认退出")).toBeNull();
  });

  it.each([
    ["answered", () => null],
    ["cut off by the exit", () => {
      shell.setState("connecting");
      throw new shell.BridgeError("Connection to Kestrow was lost before confirm_exit answered");
    }],
  ])("once confirmed (%s) and Kestrow gone, says that Kestrow has exited instead of asking", async (_, answer) => {
    shell.answers.set("confirm_exit", answer);
    render(<Theme><ExitConfirmDialog /></Theme>);
    await requestExit();
    await screen.findByText("您的记录请求/响应数据将会丢失。");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "确认退出" })));
    expect(shell.calls).toContain("confirm_exit");
    await act(async () => shell.setState("connecting"));
    expect((await screen.findByTestId("app-exited")).textContent).toContain("Kestrow 已退出");
    expect(screen.queryByText("您的记录请求/响应数据将会丢失。")).toBeNull();
    expect(errors).toEqual([]);
  });

  it("takes back the exit when the connection comes back after a lost confirmation", async () => {
    shell.answers.set("confirm_exit", () => {
      shell.setState("connecting");
      throw new shell.BridgeError("Connection to Kestrow was lost before confirm_exit answered");
    });
    render(<Theme><ExitConfirmDialog /></Theme>);
    await requestExit();
    await screen.findByText("您的记录请求/响应数据将会丢失。");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "确认退出" })));
    expect((await screen.findByTestId("app-exited")).textContent).toContain("Kestrow 已退出");
    await act(async () => shell.setState("open"));
    expect(screen.queryByTestId("app-exited")).toBeNull();
    // A later drop of the connection is no exit either.
    await act(async () => shell.setState("connecting"));
    expect(screen.queryByTestId("app-exited")).toBeNull();
  });

  it("keeps asking when the confirmation is refused, and says nothing of an exit", async () => {
    shell.answers.set("confirm_exit", () => {
      throw "busy";
    });
    render(<Theme><ExitConfirmDialog /></Theme>);
    await requestExit();
    await screen.findByText("您的记录请求/响应数据将会丢失。");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "确认退出" })));
    await act(async () => shell.setState("connecting"));
    expect(screen.getByText("您的记录请求/响应数据将会丢失。")).toBeTruthy();
    expect(screen.queryByTestId("app-exited")).toBeNull();
    expect(errors.some((line) => line.startsWith("确认退出失败:"))).toBe(true);
  });
  // Two main tabs (the tray opens one on every "显示 Kestrow 主窗口") hear the same question: the
  // answer given in one is the answer of both.
  describe("in two main tabs", () => {
    const twoTabs = async () => {
      for (let tab = 0; tab < 2; tab += 1) render(<Theme><ExitConfirmDialog /></Theme>);
      await requestExit();
      await waitFor(() => expect(screen.getAllByText("您的记录请求/响应数据将会丢失。")).toHaveLength(2));
      return screen.getAllByRole("alertdialog");
    };

    it("once one confirms and Kestrow has gone, both say that Kestrow has exited", async () => {
      const [first] = await twoTabs();
      await act(async () => fireEvent.click(within(first!).getByRole("button", { name: "确认退出" })));
      expect(shell.calls.filter((cmd) => cmd === "confirm_exit")).toHaveLength(1);
      await act(async () => shell.setState("connecting"));
      await waitFor(() => expect(screen.getAllByTestId("app-exited")).toHaveLength(2));
      expect(screen.queryByText("您的记录请求/响应数据将会丢失。")).toBeNull();
    });

    it("a cancel in one closes the question in both", async () => {
      const [first] = await twoTabs();
      await act(async () => fireEvent.click(within(first!).getByRole("button", { name: "取消" })));
      await waitFor(() => expect(screen.queryByText("您的记录请求/响应数据将会丢失。")).toBeNull());
      expect(shell.calls).not.toContain("confirm_exit");
    });
  });
});
