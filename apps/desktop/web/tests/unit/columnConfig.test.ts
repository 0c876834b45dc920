import { describe, expect, it, vi } from "vitest";
import { computeColumnWidths, defaultColumns, loadColumnConfig, COLUMN_CONFIG_STORAGE_KEY } from "../../src/stores/columnConfig";
import { displaySize, formatDate, formatDuration, getStatusColor, parseBreakpointAbortInfo } from "../../src/views/sessions/display";

const storage = (value: unknown) => ({ getItem: (key: string) => (key === COLUMN_CONFIG_STORAGE_KEY ? (typeof value === "string" ? value : JSON.stringify(value)) : null) });

describe("loadColumnConfig", () => {
  it("gives the defaults without a stored list, and for one that is not an array", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(loadColumnConfig(storage(null))).toEqual(defaultColumns);
    expect(loadColumnConfig(storage({ key: "url" }))).toEqual(defaultColumns);
    expect(loadColumnConfig(storage("not json"))).toEqual(defaultColumns);
  });

  it("drops unknown keys, appends missing columns, clamps stored widths and keeps the stored order", () => {
    const columns = loadColumnConfig(storage([{ key: "nope" }, { key: "url", visible: false, width: 900, label: "x" }, { key: "status", visible: true }]));
    expect(columns.map((c) => c.key).slice(0, 3)).toEqual(["url", "status", "method"]);
    expect(columns).toHaveLength(defaultColumns.length);
    expect(columns[0]).toMatchObject({ key: "url", label: "网址", visible: false, width: 400 });
  });
});

describe("computeColumnWidths", () => {
  it("leaves spare width empty without flex columns and shares it 2 : 3 between domain and path", () => {
    const visible = defaultColumns.filter((c) => c.visible);
    expect(computeColumnWidths(visible, 1500)).toMatchObject({ tableWidth: 1500 });
    expect([...computeColumnWidths(visible, 1500).widths.values()].reduce((a, b) => a + b)).toBe(1200);
    const withFlex = [...visible, ...defaultColumns.filter((c) => c.key === "domain" || c.key === "path")];
    const { widths } = computeColumnWidths(withFlex, 1800);
    expect(widths.get("domain")).toBe(150 + 120);
    expect(widths.get("path")).toBe(150 + 180);
  });
});

describe("display", () => {
  it.each([
    [0, "0 B"],
    [500, "500 B"],
    [1536, "1.50 KB"],
    [2097152, "2 MB"],
  ])("displaySize(%d) = %s", (bytes, text) => expect(displaySize(bytes)).toBe(text));

  it("formats durations, dates and statuses", () => {
    expect(formatDuration(1500)).toBe("1.50s");
    expect(formatDuration(999)).toBe("999ms");
    const now = new Date(2026, 0, 2, 10, 0, 0);
    expect(formatDate(new Date(2026, 0, 2, 9, 5, 7).getTime(), now)).toBe("09:05:07");
    expect(formatDate(new Date(2026, 0, 1, 9, 5, 7).getTime(), now)).toBe("01-01 09:05:07");
    expect(formatDate(Number.NaN, now)).toBe("-");
    expect([0, 204, 302, 404].map(getStatusColor)).toEqual(["gray", "green", "yellow", "red"]);
  });

  it("reads breakpoint aborts", () => {
    expect(parseBreakpointAbortInfo("BP_ABORT_REQUEST|stopped here")).toEqual({ isBreakpointAbort: true, stage: "request", message: "stopped here" });
    expect(parseBreakpointAbortInfo("boom").isBreakpointAbort).toBe(false);
  });
});
