// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { HashRouter, Route, Routes } from "react-router-dom";
import { afterEach, describe, expect, it } from "vitest";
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

  it("says so for an address without a view, and leads back to the main view", () => {
    renderAt("#/rules");
    expect(screen.getByTestId("view-unknown-route").textContent).toContain("#/rules");
    act(() => fireEvent.click(screen.getByTestId("unknown-route-home")));
    expect(screen.getByTestId("view-home")).toBeTruthy();
  });
});
