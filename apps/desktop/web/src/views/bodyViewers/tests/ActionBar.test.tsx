// @vitest-environment jsdom
import { Theme } from "@radix-ui/themes";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ActionBar, FILTER_DEBOUNCE_MS, type ActionBarProps } from "../ActionBar";

// The themed select measures itself; jsdom has no layout to observe.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const show = (props: ActionBarProps) => render(<Theme>{<ActionBar {...props} />}</Theme>);
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("ActionBar", () => {
  it("offers the viewer choices with the current one solid", () => {
    const onViewTypeChange = vi.fn();
    show({ viewType: "json", viewTypes: ["json", "text", "hex"], onViewTypeChange });
    expect(screen.getByText("Viewer")).toBeTruthy();
    expect(screen.getByTestId("view-type-json").dataset.active).toBe("true");
    fireEvent.click(screen.getByText("Hex"));
    expect(onViewTypeChange).toHaveBeenCalledWith("hex");
  });

  it("shows the JSON filter and the JSON actions only for JSON", () => {
    const handlers = { onJsonFilterToolChange: vi.fn(), onJsonFilterExpressionChange: vi.fn(), onCopy: vi.fn(), onCopyJson: vi.fn(), onSortKeys: vi.fn() };
    const { rerender } = show({ viewType: "text", ...handlers });
    expect(screen.queryByTestId("json-filter-tool")).toBeNull();
    expect(screen.queryByText("排序")).toBeNull();
    expect(screen.getByText("复制")).toBeTruthy();
    rerender(<Theme>{<ActionBar viewType="json" {...handlers} />}</Theme>);
    expect(screen.getByTestId("json-filter-tool").textContent).toBe("工具");
    expect(screen.getByText("排序")).toBeTruthy();
    expect(screen.getByText("复制 JSON")).toBeTruthy();
  });

  it("hands the expression on 300 ms after the last keystroke and takes a new one from outside", () => {
    vi.useFakeTimers();
    const onJsonFilterExpressionChange = vi.fn();
    const props: ActionBarProps = { viewType: "json", jsonFilterTool: "jq", jsonFilterExpression: "", onJsonFilterToolChange: vi.fn(), onJsonFilterExpressionChange };
    const { rerender } = show(props);
    const field = screen.getByTestId("json-filter-expression") as HTMLInputElement;
    expect(field.placeholder).toBe("输入 jq 语法，例如 $.*.id");
    fireEvent.change(field, { target: { value: ".a" } });
    act(() => void vi.advanceTimersByTime(FILTER_DEBOUNCE_MS - 50));
    fireEvent.change(field, { target: { value: ".ab" } });
    act(() => void vi.advanceTimersByTime(FILTER_DEBOUNCE_MS - 1));
    expect(onJsonFilterExpressionChange).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(onJsonFilterExpressionChange).toHaveBeenCalledExactlyOnceWith(".ab");
    rerender(<Theme>{<ActionBar {...props} jsonFilterExpression="$.x" />}</Theme>);
    expect((screen.getByTestId("json-filter-expression") as HTMLInputElement).value).toBe("$.x");
  });

  it("disables the actions while told to", () => {
    show({ viewType: "json", onCopy: vi.fn(), onCopyJson: vi.fn(), onSortKeys: vi.fn(), disabled: true });
    for (const label of ["复制", "复制 JSON", "排序"]) expect((screen.getByText(label).closest("button") as HTMLButtonElement).disabled).toBe(true);
  });
});
