// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const shell = vi.hoisted(() => ({ label: "main", closed: 0 }));
vi.mock("../../src/shell", async () => ({
  ...(await import("./fakeShell")),
  currentLabel: () => shell.label,
  getCurrentWindow: () => ({ close: async () => void (shell.closed += 1) }),
}));

import { native } from "./fakeShell";
import { WindowControls } from "../../src/windows/WindowControls";

const renderControls = () => render(<Theme><WindowControls /></Theme>);

describe("the window buttons", () => {
  beforeEach(() => {
    native.reset();
    shell.closed = 0;
    native.answers.set("request_exit", () => null);
  });
  afterEach(() => {
    cleanup();
    Reflect.deleteProperty(document, "fullscreenEnabled");
  });

  it("asks the program to quit from the main window, which no script may close", async () => {
    shell.label = "main";
    renderControls();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(native.calls.map((c) => c.cmd)).toEqual(["request_exit"]));
    expect(shell.closed).toBe(0);
  });

  it("closes a window the interface opened", async () => {
    shell.label = "send-request";
    renderControls();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(shell.closed).toBe(1));
    expect(native.calls).toEqual([]);
  });

  it("offers no minimise, and maximise only as full screen where the browser allows it", () => {
    renderControls();
    expect(screen.queryByRole("button", { name: "Minimize" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Maximize" })).toBeNull();
    cleanup();
    Object.defineProperty(document, "fullscreenEnabled", { configurable: true, value: true });
    const request = vi.fn(async () => {});
    document.documentElement.requestFullscreen = request;
    renderControls();
    fireEvent.click(screen.getByRole("button", { name: "Maximize" }));
    expect(request).toHaveBeenCalledTimes(1);
  });
});
