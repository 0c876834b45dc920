// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Theme } from "@radix-ui/themes";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/shell", () => ({
  isDesktopShell: true,
  currentLabel: () => "main",
  invoke: async () => ({ sessions: [], total: 0, page: 1, page_size: 200 }),
  emit: async () => {},
  listen: () => () => {},
}));

import { initialSessionListState, useSessionStore } from "../../src/stores/sessionStore";
import { HeaderFilter } from "../../src/views/sessionFilters/ColumnHeaderFilter";
import { TrafficFiltersSidebar } from "../../src/views/mainWindow/TrafficFiltersSidebar";
import { FLASH_DURATION_MS } from "../../src/views/mainWindow/sidebarLists";

beforeEach(() => {
  useSessionStore.setState({
    ...initialSessionListState(),
    domainStats: [
      { value: "api.test", label: "api.test", count: 2 },
      { value: "www.test", label: "www.test", count: 5 },
      { value: "API.other", label: "API.other", count: 2 },
    ],
    dnsSourceStats: [
      { value: "system_resolver", label: "system_resolver", count: 9 },
      { value: "rule", label: "rule", count: 1 },
      { value: "custom", label: "Custom source", count: 1 },
    ],
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const renderSidebar = () => render(<Theme><TrafficFiltersSidebar /></Theme>);
const domainLabels = () => screen.queryAllByTestId("sidebar-domain-row").map((row) => row.querySelector(".sidebar-row-label")!.textContent);

describe("TrafficFiltersSidebar", () => {
  it("lists domains by count, then label, and a click toggles the domain filter", () => {
    renderSidebar();
    expect(domainLabels()).toEqual(["www.test", "API.other", "api.test"]);
    const clearAll = screen.getByTestId("sidebar-clear-all") as HTMLButtonElement;
    expect(clearAll.disabled).toBe(true);
    fireEvent.click(screen.getAllByTestId("sidebar-domain-row")[0]!);
    expect(useSessionStore.getState().selectedDomains).toEqual(["www.test"]);
    expect(clearAll.disabled).toBe(false);
    fireEvent.click(clearAll);
    expect(useSessionStore.getState().selectedDomains).toEqual([]);
  });

  it("searches domains in any case and tells an empty search from empty statistics", () => {
    renderSidebar();
    const search = screen.getByTestId("sidebar-domain-search");
    fireEvent.change(search, { target: { value: "API" } });
    expect(domainLabels()).toEqual(["API.other", "api.test"]);
    fireEvent.change(search, { target: { value: "nothing" } });
    expect(screen.getByText("未找到匹配域名")).toBeTruthy();
    act(() => useSessionStore.setState({ domainStats: [] }));
    expect(screen.getByText("暂无域名数据")).toBeTruthy();
  });

  it("never lists the system resolver and labels known DNS sources", () => {
    renderSidebar();
    fireEvent.click(screen.getByText("DNS"));
    const labels = screen.getAllByTestId("sidebar-dns-row").map((row) => row.querySelector(".sidebar-row-label")!.textContent);
    expect(labels).toEqual(["Custom source", "Rule DNS"]);
  });

  it("a status tab enables Clear all", () => {
    renderSidebar();
    act(() => useSessionStore.getState().setSelectedStatusTab("2xx"));
    expect((screen.getByTestId("sidebar-clear-all") as HTMLButtonElement).disabled).toBe(false);
  });

  it("flashes a domain row on live traffic and stops 1.1 s after the last entry", () => {
    vi.useFakeTimers();
    renderSidebar();
    const flashing = () => screen.getAllByTestId("sidebar-domain-row").filter((row) => row.dataset.flash === "true").length;
    act(() => useSessionStore.getState().enqueueSidebarEntryFlash({ kind: "domain", value: "api.test" }));
    expect(flashing()).toBe(1);
    act(() => vi.advanceTimersByTime(FLASH_DURATION_MS - 100));
    act(() => useSessionStore.getState().enqueueSidebarEntryFlash({ kind: "domain", value: "api.test" }));
    act(() => vi.advanceTimersByTime(FLASH_DURATION_MS - 100));
    expect(flashing()).toBe(1);
    act(() => vi.advanceTimersByTime(200));
    expect(flashing()).toBe(0);
  });
});

describe("layout store", () => {
  it("ignores stored layout data of another version and persists a toggle", async () => {
    vi.resetModules();
    localStorage.setItem("kestrow:layout", JSON.stringify({ state: { detailPlacement: "right" }, version: 2 }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { useLayoutStore } = await import("../../src/views/mainWindow/layoutStore");
    expect(useLayoutStore.getState().detailPlacement).toBe("bottom");
    useLayoutStore.getState().toggleDetailPlacement();
    expect(JSON.parse(localStorage.getItem("kestrow:layout")!)).toEqual({
      state: { leftSidebarVisible: true, rightSidebarVisible: false, detailPlacement: "right" },
      version: 1,
    });
  });
});

describe("header filters", () => {
  it("the method filter lists the loaded methods and toggles the store's method filter", async () => {
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    useSessionStore.setState({ sessions: [{ id: "1", method: "get" }, { id: "2", method: "POST" }, { id: "3", method: "GET" }] });
    render(<Theme><HeaderFilter columnKey="method" /></Theme>);
    fireEvent.click(screen.getByTestId("header-filter-method"));
    const options = await screen.findAllByRole("menuitemcheckbox");
    expect(options.map((o) => o.textContent)).toEqual(["GET2", "POST1"]);
    fireEvent.click(options[1]!);
    expect(useSessionStore.getState().selectedMethods).toEqual(["POST"]);
  });
});
