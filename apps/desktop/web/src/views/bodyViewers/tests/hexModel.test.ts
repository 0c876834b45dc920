import { describe, expect, it } from "vitest";
import { addressDigitsForMaxOffset, byteInRowAt, bytesPerRowForWidth, HexModel, selectionCopyText, type PointerInput } from "../hex/hexModel";
import { parseColor, resolveWorkerTheme } from "../hex/hexTheme";

const CELL_W = 10;
const CELL_H = 20;

/** A model with 16 bytes per row: 4 address digits, ":", gap 1, 16 × 3 hex cells, gap 2, 16 ASCII. */
function model(bytes: number, height = 200) {
  const m = new HexModel();
  m.configure({ minBytesPerRow: 16 });
  m.setCell(CELL_W, CELL_H);
  m.setData(Uint8Array.from({ length: bytes }, (_, i) => i % 256));
  m.resize(20 + (4 + 1 + 1 + 16 * 3 + 2 + 16) * CELL_W, height);
  return m;
}

/** The centre of a byte's first hex digit, in pixels. */
const hexPoint = (m: HexModel, index: number) => {
  const row = Math.floor(index / m.bytesPerRow);
  const column = m.addressDigits + 1 + m.addressGap + (index % m.bytesPerRow) * (2 + m.hexGap);
  return { x: (column + 0.5) * CELL_W, y: (row + 0.5) * CELL_H - m.scrollY };
};

const press = (m: HexModel, phase: PointerInput["phase"], point: { x: number; y: number }) =>
  m.pointer({ phase, ...point, button: 0, buttons: phase === "up" ? 0 : 1 });

describe("hex layout", () => {
  it("uses 4 address digits up to offset FFFF and 8 beyond", () => {
    expect(addressDigitsForMaxOffset(65535)).toBe(4);
    expect(addressDigitsForMaxOffset(65536)).toBe(8);
    expect(addressDigitsForMaxOffset(0xffffffff)).toBe(8);
    expect(addressDigitsForMaxOffset(0x100000000)).toBe(16);
    expect(model(65536).addressDigits).toBe(4);
    expect(model(65537).addressDigits).toBe(8);
  });

  it("fits as many bytes per row as the width allows, never fewer than the minimum", () => {
    const gaps = { addressDigits: 8, addressGap: 1, hexGap: 1, sectionGap: 2 };
    // 100 characters: 100 - (8 + 1 + 1 + 2) = 88 for bytes of 4 characters each.
    expect(bytesPerRowForWidth(1000, 10, 4, gaps)).toBe(22);
    expect(bytesPerRowForWidth(50, 10, 4, gaps)).toBe(4);
    expect(bytesPerRowForWidth(10_000_000, 1, 4, gaps)).toBe(1024);
  });

  it("gives the gap after a byte's digits to that byte, in the hex and the character columns", () => {
    const geometry = { bytesPerRow: 16, addressDigits: 4, addressGap: 1, hexGap: 1, sectionGap: 2 };
    expect(byteInRowAt(6, geometry)).toBe(0);
    expect(byteInRowAt(8.5, geometry)).toBe(0);
    expect(byteInRowAt(9, geometry)).toBe(1);
    expect(byteInRowAt(2, geometry)).toBe(-1);
    expect(byteInRowAt(6 + 48 + 2, geometry)).toBe(0);
    expect(byteInRowAt(6 + 48 + 2 + 15, geometry)).toBe(15);
  });
});

describe("hex selection", () => {
  it("selects by dragging from the anchor in either direction", () => {
    const m = model(64);
    press(m, "down", hexPoint(m, 20));
    expect(m.selection).toEqual({ anchor: 20, start: 20, end: 20 });
    press(m, "move", hexPoint(m, 35));
    expect(m.selection).toEqual({ anchor: 20, start: 20, end: 35 });
    press(m, "move", hexPoint(m, 3));
    expect(m.selection).toEqual({ anchor: 20, start: 3, end: 20 });
    press(m, "up", hexPoint(m, 3));
    press(m, "move", hexPoint(m, 40));
    expect(m.selection).toEqual({ anchor: 20, start: 3, end: 20 });
  });

  it("clears the selection when pressing outside the bytes", () => {
    const m = model(64);
    press(m, "down", hexPoint(m, 5));
    press(m, "up", hexPoint(m, 5));
    press(m, "down", { x: 5, y: 5 });
    expect(m.selection).toBeNull();
  });

  it("copies the selected bytes as spaced upper-case hex on Ctrl or Cmd + C", () => {
    const m = new HexModel();
    m.setData(new Uint8Array([0x00, 0x0a, 0x41, 0xff]));
    m.setCell(CELL_W, CELL_H);
    m.resize(2000, 200);
    press(m, "down", hexPoint(m, 1));
    press(m, "move", hexPoint(m, 2));
    expect(m.key({ phase: "down", key: "c", ctrlKey: false, metaKey: true })).toBe("0A 41");
    expect(m.key({ phase: "down", key: "C", ctrlKey: true, metaKey: false })).toBe("0A 41");
    expect(m.key({ phase: "down", key: "c", ctrlKey: false, metaKey: false })).toBeUndefined();
    expect(selectionCopyText(m.data, null)).toBe("");
  });

  it("scrolls down while a drag goes below the canvas and keeps extending", () => {
    const m = model(4096, 200);
    press(m, "down", hexPoint(m, 0));
    press(m, "move", { x: hexPoint(m, 0).x, y: 260 });
    expect(m.scrollY).toBe(2 * CELL_H);
    expect(m.selection!.end).toBeGreaterThan(16 * 9);
  });

  it("drags the scroll-bar thumb and jumps to a press on the track", () => {
    const m = model(4096, 200);
    const barX = m.width - 5;
    press(m, "down", { x: barX, y: 190 });
    expect(m.scrollY).toBeGreaterThan(0);
    const jumped = m.scrollY;
    const thumb = m.thumb;
    press(m, "down", { x: barX, y: thumb.y + 1 });
    press(m, "move", { x: barX, y: thumb.y - 50 });
    expect(m.scrollY).toBeLessThan(jumped);
    press(m, "up", { x: barX, y: 0 });
    expect(m.draggingThumb).toBe(false);
  });

  it("emits instances only for the visible rows and draws the selection colours", () => {
    const m = model(4096, 200);
    press(m, "down", hexPoint(m, 0));
    const selected: number[] = [];
    const count = m.emit((_x, _y, _w, _h, _glyph, fg) => {
      if (fg === m.theme.selectionFg) selected.push(1);
    });
    // 12 rows (10 visible + 2) of 4 + 1 + 16 × 3 cells, and the scroll bar's two rectangles.
    expect(count).toBe(12 * (5 + 48) + 2);
    expect(selected.length).toBe(3);
  });
});

describe("hex colours", () => {
  const cases: [string, number[] | undefined][] = [
    ["#FF0000", [1, 0, 0, 1]],
    ["00ff0080", [0, 1, 0, 128 / 255]],
    ["rgb(255, 0, 0)", [1, 0, 0, 1]],
    ["rgb(0 0 255 / 50%)", [0, 0, 1, 0.5]],
    ["rgba(100%, 0%, 0%, 0.25)", [1, 0, 0, 0.25]],
    ["rgb(300, -5, 0)", [1, 0, 0, 1]],
    ["red", undefined],
    ["#fff", undefined],
  ];
  it.each(cases)("%s", (text, expected) => {
    const parsed = parseColor(text);
    if (!expected) expect(parsed).toBeUndefined();
    else parsed!.forEach((value, i) => expect(value).toBeCloseTo(expected[i], 5));
  });

  it("merges overrides over the preset and skips what does not parse", () => {
    const theme = resolveWorkerTheme("dark", { background: "#000000", selectionBg: "color(display-p3 1 0 0)" });
    expect(theme.background).toEqual([0, 0, 0, 1]);
    expect(theme.selectionBg).toEqual(parseColor("#0078D4"));
    expect(theme.address).toEqual(parseColor("#8EC0E4"));
  });
});
