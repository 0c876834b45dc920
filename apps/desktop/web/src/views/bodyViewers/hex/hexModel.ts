// The hex view's layout, scrolling, selection and copy, independent of how it is drawn. The
// renderer worker owns one model and turns its visible rows into glyph instances.
import { RENDERER_DEFAULT_THEME, type HexThemeKey, type Rgba, type WorkerTheme } from "./hexTheme";

export interface HexConfig {
  fontPx?: number;
  theme?: WorkerTheme;
  scrollBarWidthPx?: number;
  minBytesPerRow?: number;
  addressGapChars?: number;
  hexGapChars?: number;
  sectionGapChars?: number;
}

export interface PointerInput {
  phase: "down" | "move" | "up";
  x: number;
  y: number;
  button: number;
  buttons: number;
}

export interface KeyInput {
  phase: "down" | "up";
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
}

export interface Selection {
  anchor: number;
  start: number;
  end: number;
}

/** The glyph index of "·", drawn for any character the atlas lacks. */
export const FALLBACK_GLYPH = 95;
export const GLYPH_COUNT = 96;
export const ATLAS_COLUMNS = 16;
/** Floats per instance: x, y, width, height; atlas left, top, right, bottom; foreground; background. */
export const INSTANCE_FLOATS = 16;
const SPACE_GLYPH = 0;
const TRANSPARENT: Rgba = [0, 0, 0, 0];

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const floorClamp = (value: number, low: number, high: number) => clamp(Math.floor(value), low, high);

export function glyphIndexOf(code: number): number {
  return code >= 32 && code <= 126 ? code - 32 : FALLBACK_GLYPH;
}

export function addressDigitsForMaxOffset(maxOffset: number): number {
  if (maxOffset <= 0xffff) return 4;
  if (maxOffset <= 0xffffffff) return 8;
  return 16;
}

export interface RowGeometry {
  bytesPerRow: number;
  addressDigits: number;
  addressGap: number;
  hexGap: number;
  sectionGap: number;
}

export function bytesPerRowForWidth(contentWidth: number, cellWidth: number, minBytesPerRow: number, geometry: Omit<RowGeometry, "bytesPerRow">): number {
  const charsPerLine = Math.max(1, Math.floor(Math.max(1, contentWidth) / cellWidth));
  const fixed = geometry.addressDigits + 1 + geometry.addressGap + geometry.sectionGap;
  const perByte = 2 + geometry.hexGap + 1;
  const fits = Math.floor((charsPerLine - fixed) / perByte);
  return clamp(fits, Math.max(1, minBytesPerRow), 1024);
}

/** Where each part of a row starts, in character cells. */
export function rowColumns(geometry: RowGeometry) {
  const hexStart = geometry.addressDigits + 1 + geometry.addressGap;
  const hexStride = 2 + geometry.hexGap;
  const asciiStart = hexStart + geometry.bytesPerRow * hexStride + geometry.sectionGap;
  return { hexStart, hexStride, asciiStart };
}

/** The byte of a row under a character column, or -1 (gaps after a byte's digits belong to it). */
export function byteInRowAt(column: number, geometry: RowGeometry): number {
  const { hexStart, hexStride, asciiStart } = rowColumns(geometry);
  if (column >= hexStart && column < hexStart + geometry.bytesPerRow * hexStride) return Math.floor((column - hexStart) / hexStride);
  if (column >= asciiStart && column < asciiStart + geometry.bytesPerRow) return Math.floor(column - asciiStart);
  return -1;
}

/** Like byteInRowAt, but a column outside the bytes takes the nearest byte of the row. */
export function nearestByteInRow(column: number, geometry: RowGeometry): number {
  const exact = byteInRowAt(column, geometry);
  if (exact >= 0) return exact;
  const { hexStart } = rowColumns(geometry);
  return column < hexStart ? 0 : geometry.bytesPerRow - 1;
}

export function selectionCopyText(data: Uint8Array, selection: Selection | null): string {
  if (!selection) return "";
  const parts: string[] = [];
  for (let i = selection.start; i <= selection.end && i < data.length; i++) parts.push(data[i].toString(16).toUpperCase().padStart(2, "0"));
  return parts.join(" ");
}

export class HexModel {
  fontPx = 14;
  cellWidth = 8;
  cellHeight = 16;
  scrollBarWidth = 20;
  minBytesPerRow = 4;
  bytesPerRow = 16;
  addressDigits = 8;
  addressGap = 1;
  hexGap = 1;
  sectionGap = 2;
  scrollY = 0;
  selection: Selection | null = null;
  data: Uint8Array = new Uint8Array(0);
  width = 1;
  height = 1;
  theme: Record<HexThemeKey, Rgba> = { ...RENDERER_DEFAULT_THEME };
  private selecting = false;
  private thumbDrag: { pointerY: number; scrollY: number } | null = null;

  configure(config: HexConfig): void {
    if (config.fontPx !== undefined) this.fontPx = floorClamp(config.fontPx, 8, 48);
    if (config.scrollBarWidthPx !== undefined) this.scrollBarWidth = floorClamp(config.scrollBarWidthPx, 8, 64);
    if (config.minBytesPerRow !== undefined) this.minBytesPerRow = floorClamp(config.minBytesPerRow, 1, 1024);
    if (config.addressGapChars !== undefined) this.addressGap = clamp(config.addressGapChars, 0, 8);
    if (config.hexGapChars !== undefined) this.hexGap = clamp(config.hexGapChars, 0, 8);
    if (config.sectionGapChars !== undefined) this.sectionGap = clamp(config.sectionGapChars, 0, 16);
    if (config.theme) this.theme = { ...RENDERER_DEFAULT_THEME, ...config.theme };
    this.relayout();
  }

  setCell(width: number, height: number): void {
    this.cellWidth = width;
    this.cellHeight = height;
    this.relayout();
  }

  setData(data: Uint8Array): void {
    this.data = data;
    this.selection = null;
    this.scrollY = 0;
    this.relayout();
  }

  resize(width: number, height: number): void {
    this.width = Math.max(1, width);
    this.height = Math.max(1, height);
    this.relayout();
  }

  get geometry(): RowGeometry {
    return { bytesPerRow: this.bytesPerRow, addressDigits: this.addressDigits, addressGap: this.addressGap, hexGap: this.hexGap, sectionGap: this.sectionGap };
  }
  get contentWidth(): number {
    return Math.max(1, this.width - this.scrollBarWidth);
  }
  get rows(): number {
    return Math.ceil(this.data.length / this.bytesPerRow);
  }
  get contentHeight(): number {
    return this.rows * this.cellHeight;
  }
  get maxScroll(): number {
    return Math.max(0, this.contentHeight - this.height);
  }
  get hasScrollBar(): boolean {
    return this.contentHeight > this.height;
  }
  get thumb(): { y: number; height: number } {
    const height = Math.max(24, Math.floor((this.height / this.contentHeight) * this.height));
    const travel = Math.max(0, this.height - height);
    return { y: this.maxScroll > 0 ? (this.scrollY / this.maxScroll) * travel : 0, height };
  }

  relayout(): void {
    this.addressDigits = addressDigitsForMaxOffset(Math.max(0, this.data.length - 1));
    this.bytesPerRow = bytesPerRowForWidth(this.contentWidth, this.cellWidth, this.minBytesPerRow, this.geometry);
    this.scrollBy(0);
  }

  scrollBy(delta: number): void {
    this.scrollY = clamp(this.scrollY + delta, 0, this.maxScroll);
  }

  wheel(deltaY: number, shiftKey: boolean): void {
    this.scrollBy(shiftKey ? deltaY * 3 : deltaY);
  }

  /** The byte at a point of the canvas (device pixels), or -1. */
  byteAt(x: number, y: number, nearest = false): number {
    if (this.data.length === 0) return -1;
    const row = Math.floor((y + this.scrollY) / this.cellHeight);
    const column = x / this.cellWidth;
    const inRow = nearest ? nearestByteInRow(column, this.geometry) : byteInRowAt(column, this.geometry);
    if (inRow < 0 || row < 0) return nearest ? 0 : -1;
    const index = row * this.bytesPerRow + inRow;
    if (index < this.data.length) return index;
    return nearest ? this.data.length - 1 : -1;
  }

  pointer(input: PointerInput): void {
    const onBar = this.hasScrollBar && input.x >= this.width - this.scrollBarWidth;
    if (input.phase === "down") {
      if (input.button !== 0) return;
      if (onBar) {
        const thumb = this.thumb;
        if (input.y >= thumb.y && input.y < thumb.y + thumb.height) this.thumbDrag = { pointerY: input.y, scrollY: this.scrollY };
        else this.scrollToThumb(input.y - thumb.height / 2);
        return;
      }
      const index = this.byteAt(input.x, input.y);
      this.selection = index >= 0 ? { anchor: index, start: index, end: index } : null;
      this.selecting = index >= 0;
      return;
    }
    if (input.phase === "move") {
      if (!(input.buttons & 1)) return;
      if (this.thumbDrag) {
        const travel = Math.max(1, this.height - this.thumb.height);
        this.scrollY = clamp(this.thumbDrag.scrollY + ((input.y - this.thumbDrag.pointerY) * this.maxScroll) / travel, 0, this.maxScroll);
        return;
      }
      if (!this.selecting || !this.selection) return;
      if (input.y < 0) this.scrollBy(-2 * this.cellHeight);
      else if (input.y > this.height) this.scrollBy(2 * this.cellHeight);
      const index = this.byteAt(input.x, clamp(input.y, 0, this.height - 1), true);
      const anchor = this.selection.anchor;
      this.selection = { anchor, start: Math.min(anchor, index), end: Math.max(anchor, index) };
      return;
    }
    if (input.button === 0) {
      this.thumbDrag = null;
      this.selecting = false;
    }
  }

  private scrollToThumb(thumbY: number): void {
    const travel = Math.max(1, this.height - this.thumb.height);
    this.scrollY = clamp((thumbY / travel) * this.maxScroll, 0, this.maxScroll);
  }

  get draggingThumb(): boolean {
    return this.thumbDrag !== null;
  }

  /** The text a copy shortcut puts on the clipboard, or undefined when the key is no copy. */
  key(input: KeyInput): string | undefined {
    if (input.phase !== "down" || !(input.ctrlKey || input.metaKey) || input.key.toLowerCase() !== "c" || !this.selection) return undefined;
    return selectionCopyText(this.data, this.selection);
  }

  isSelected(index: number): boolean {
    return this.selection !== null && index >= this.selection.start && index <= this.selection.end;
  }

  /**
   * Glyph instances of the visible rows and the scroll bar. `write` receives each instance's
   * rectangle, glyph and colours; the count is returned.
   */
  emit(write: (x: number, y: number, w: number, h: number, glyph: number, fg: Rgba, bg: Rgba) => void): number {
    let count = 0;
    const put = (x: number, y: number, w: number, h: number, glyph: number, fg: Rgba, bg: Rgba) => {
      write(x, y, w, h, glyph, fg, bg);
      count++;
    };
    const { cellWidth: cw, cellHeight: ch, theme } = this;
    const limit = this.contentWidth;
    const { hexStart, hexStride, asciiStart } = rowColumns(this.geometry);
    const cell = (column: number, y: number, code: number, fg: Rgba, bg: Rgba) => {
      const x = column * cw;
      if (x >= limit) return;
      put(x, y, cw, ch, glyphIndexOf(code), fg, bg);
    };
    const firstRow = Math.floor(this.scrollY / ch);
    const lastRow = Math.min(this.rows, firstRow + Math.ceil(this.height / ch) + 2);
    for (let row = firstRow; row < lastRow; row++) {
      const y = row * ch - this.scrollY;
      const offset = row * this.bytesPerRow;
      const address = offset.toString(16).toUpperCase().padStart(this.addressDigits, "0");
      for (let i = 0; i < address.length; i++) cell(i, y, address.charCodeAt(i), theme.address, theme.background);
      cell(this.addressDigits, y, 58, theme.dim, theme.background);
      const end = Math.min(this.data.length, offset + this.bytesPerRow);
      for (let index = offset; index < end; index++) {
        const byte = this.data[index];
        const selected = this.isSelected(index);
        const fg = selected ? theme.selectionFg : theme.text;
        const bg = selected ? theme.selectionBg : theme.background;
        const column = hexStart + (index - offset) * hexStride;
        const digits = byte.toString(16).toUpperCase().padStart(2, "0");
        // The selection band also covers the gap between two selected bytes.
        if (selected && this.isSelected(index + 1) && index + 1 < end && this.hexGap > 0 && (column + 2) * cw < limit)
          put((column + 2) * cw, y, Math.min(this.hexGap * cw, limit - (column + 2) * cw), ch, SPACE_GLYPH, TRANSPARENT, bg);
        cell(column, y, digits.charCodeAt(0), fg, bg);
        cell(column + 1, y, digits.charCodeAt(1), fg, bg);
        const printable = byte >= 32 && byte <= 126;
        cell(asciiStart + (index - offset), y, printable ? byte : 46, selected ? fg : printable ? theme.text : theme.dim, bg);
      }
    }
    if (this.hasScrollBar) {
      const x = this.width - this.scrollBarWidth;
      put(x, 0, this.scrollBarWidth, this.height, SPACE_GLYPH, TRANSPARENT, theme.scrollTrack);
      const thumb = this.thumb;
      put(x, thumb.y, this.scrollBarWidth, thumb.height, SPACE_GLYPH, TRANSPARENT, this.thumbDrag ? theme.scrollThumbActive : theme.scrollThumb);
    }
    return count;
  }
}
