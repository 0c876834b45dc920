// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { Theme } from "@radix-ui/themes";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/shell", () => ({
  isDesktopShell: true,
  currentLabel: () => "main",
  invoke: async () => null,
  emit: async () => {},
  listen: () => () => {},
}));

import { initialSessionListState, useSessionStore } from "../../src/stores/sessionStore";
import { initialSizeFilter } from "../../src/stores/sessions/filters";
import { HeaderFilter } from "../../src/views/sessionFilters/ColumnHeaderFilter";
import { RequestTableFilter } from "../../src/views/sessionFilters/RequestTableFilter";
import { sizeThresholdBytes } from "../../src/views/sessionFilters/ComparatorFilters";
import { formatResourceType } from "../../src/views/sessionFilters/resourceTypes";
import { highlightColors } from "../../src/views/sessions/display";

beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
beforeEach(() => useSessionStore.setState(initialSessionListState()));
afterEach(cleanup);

const open = async (column: string) => {
  render(<Theme><HeaderFilter columnKey={column} /></Theme>);
  fireEvent.click(screen.getByTestId(`header-filter-${column}`));
  return screen.findByTestId(`header-filter-${column}-popover`);
};
const optionTexts = (popover: HTMLElement) => within(popover).queryAllByRole("menuitemcheckbox").map((o) => o.textContent);

describe("header filters", () => {
  it.each([
    ["rules", false],
    ["time", false],
    ["notes", false],
    ["targetAddr", true],
    ["type", true],
    ["protocol", true],
    ["path", true],
    ["colors", true],
    ["size", true],
    ["url", true],
  ])("column %s has a filter: %s", (column, has) => {
    render(<Theme><HeaderFilter columnKey={column} /></Theme>);
    expect(screen.queryByTestId(`header-filter-${column}`) !== null).toBe(has);
  });

  it("target addresses count the downstream proxy's host, are searchable and toggle their list", async () => {
    useSessionStore.setState({
      sessions: [
        { id: "1", server_ip: "10.0.0.1:443" },
        { id: "2", server_ip: "10.0.0.1:443" },
        { id: "3", downstream_proxy_ip: "192.168.5.5", downstream_proxy_port: 3128, server_ip: "10.0.0.1" },
      ],
    });
    const popover = await open("targetAddr");
    expect(optionTexts(popover)).toEqual(["10.0.0.12", "192.168.5.51"]);
    fireEvent.change(within(popover).getByPlaceholderText("搜索目标地址"), { target: { value: " 192.168 " } });
    expect(optionTexts(popover)).toEqual(["192.168.5.51"]);
    fireEvent.click(within(popover).getByRole("menuitemcheckbox"));
    expect(useSessionStore.getState().selectedTargetAddrs).toEqual(["192.168.5.5"]);
  });

  it("types are labelled for display and a missing list shows 暂无数据", async () => {
    useSessionStore.setState({ sessions: [{ id: "1", resourceType: "javascript" }, { id: "2", response: { headers: {}, resourceType: "font" } }, { id: "3", resourceType: "javascript" }] });
    const popover = await open("type");
    expect(optionTexts(popover)).toEqual(["JS2", "Font1"]);
    cleanup();
    useSessionStore.setState({ sessions: [] });
    expect((await open("type")).textContent).toContain("暂无数据");
    expect(formatResourceType("")).toBe("-");
    expect(formatResourceType("unknown")).toBe("Other");
    expect(formatResourceType("wasm")).toBe("WASM");
  });

  it("colours are named after the highlight palette", async () => {
    const yellow = highlightColors[0].value;
    useSessionStore.setState({ colorsStats: [{ value: yellow, label: yellow, count: 3 }, { value: "odd", label: "odd", count: 1 }] });
    const popover = await open("colors");
    expect(optionTexts(popover)).toEqual(["黄色3", "odd1"]);
    fireEvent.click(within(popover).getAllByRole("menuitemcheckbox")[0]!);
    expect(useSessionStore.getState().selectedColors).toEqual([yellow]);
  });

  it("the URL filter shows four lists and clears them all at once", async () => {
    useSessionStore.setState({
      urlProtocolStats: [{ value: "https", label: "https", count: 2 }],
      domainStats: [{ value: "a.test", label: "a.test", count: 2 }],
      urlPathStats: [{ value: "/x", label: "/x", count: 1 }],
      urlPortStats: [{ value: "8443", label: "8443", count: 1 }],
    });
    const popover = await open("url");
    expect([...popover.querySelectorAll("[data-title]")].map((list) => list.getAttribute("data-title"))).toEqual(["协议", "域名", "路径", "端口"]);
    const clearAll = within(popover).getByRole("button", { name: "清除全部" });
    expect((clearAll as HTMLButtonElement).disabled).toBe(true);
    for (const option of within(popover).getAllByRole("menuitemcheckbox")) fireEvent.click(option);
    const state = useSessionStore.getState();
    expect([state.selectedUrlProtocols, state.selectedDomains, state.selectedUrlPaths, state.selectedUrlPorts]).toEqual([["https"], ["a.test"], ["/x"], ["8443"]]);
    fireEvent.click(clearAll);
    const cleared = useSessionStore.getState();
    expect([cleared.selectedUrlProtocols, cleared.selectedDomains, cleared.selectedUrlPaths, cleared.selectedUrlPorts]).toEqual([[], [], [], []]);
  });

  it("size presets and typed values set the threshold in bytes and switch the filter on", async () => {
    const popover = await open("size");
    fireEvent.click(within(popover).getByRole("button", { name: "> 2MB" }));
    expect(useSessionStore.getState().sizeFilter).toEqual({ enabled: true, op: "gt", thresholdBytes: 2097152, inputValue: 2, inputUnit: "MB" });
    fireEvent.change(within(popover).getByTestId("size-threshold"), { target: { value: "1.5" } });
    expect(useSessionStore.getState().sizeFilter.thresholdBytes).toBe(1572864);
    fireEvent.click(within(popover).getByRole("button", { name: "清除" }));
    expect(useSessionStore.getState().sizeFilter).toEqual(initialSizeFilter());
    expect(sizeThresholdBytes(100, "KB")).toBe(102400);
  });
});

describe("RequestTableFilter", () => {
  it("opens the table's column list from its columns button", async () => {
    render(<Theme><RequestTableFilter /></Theme>);
    fireEvent.click(screen.getByTestId("filter-columns"));
    const list = await screen.findByTestId("column-config-list");
    expect(within(list).getByTestId("column-toggle-targetAddr").textContent).toBe("目标地址");
  });
});
