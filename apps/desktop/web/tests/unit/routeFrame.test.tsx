// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { HashRouter, Route, Routes } from "react-router-dom";
import { afterEach, describe, expect, it, vi } from "vitest";

const shell = vi.hoisted(() => ({ label: "main", reopened: 0 }));
vi.mock("../../src/shell", () => ({
  currentLabel: () => shell.label,
  reopenAsMainWindow: () => {
    shell.reopened += 1;
  },
}));

import { RouteWindowTitle, UnknownRoute } from "../../src/windows/RouteFrame";

function renderAt(hash: string) {
  window.location.hash = hash;
  return render(
    <Theme>
      <HashRouter>
        <RouteWindowTitle />
        <Routes>
          <Route path="/" element={<div data-testid="view-home" />} />
          <Route path="/request" element={<div />} />
          <Route path="/breakpoints" element={<div />} />
          <Route path="/tools/:toolId" element={<div />} />
          <Route path="*" element={<UnknownRoute />} />
        </Routes>
      </HashRouter>
    </Theme>,
  );
}

describe("the frame of a route", () => {
  afterEach(() => {
    cleanup();
    document.title = "";
  });

  it.each([
    ["#/request", "Request Tool"],
    ["#/breakpoints", "Breakpoints"],
    ["#/tools/json-preview", "Tool Workbench"],
    ["#/", "Kestrow Desktop"],
  ])("titles the window of %s %s", (hash, title) => {
    renderAt(hash);
    expect(document.title).toBe(title);
  });

  it("says so for an address without a view, and leads the main window back to its view", () => {
    shell.label = "main";
    renderAt("#/rules");
    expect(screen.getByTestId("view-unknown-route").textContent).toContain("#/rules");
    act(() => fireEvent.click(screen.getByTestId("unknown-route-home")));
    expect(screen.getByTestId("view-home")).toBeTruthy();
    expect(shell.reopened).toBe(0);
  });

  it("makes a tab opened on such an address the main window when it goes back", () => {
    shell.label = "unknown-route";
    shell.reopened = 0;
    renderAt("#/rules");
    act(() => fireEvent.click(screen.getByTestId("unknown-route-home")));
    expect(shell.reopened).toBe(1);
  });
});
