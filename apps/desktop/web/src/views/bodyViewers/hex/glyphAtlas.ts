// The glyph atlas both renderers draw from: printable ASCII and "·", white on transparent,
// 16 glyphs per row, each centred in a cell of the measured size.
import { ATLAS_COLUMNS, GLYPH_COUNT } from "./hexModel";

export const HEX_FONT_FAMILY = "ui-monospace, SFMono-Regular, Menlo, Consolas, 'Liberation Mono', 'DejaVu Sans Mono', monospace";

export interface CellSize {
  width: number;
  height: number;
}

export function measureCell(context: OffscreenCanvasRenderingContext2D, fontPx: number): CellSize {
  context.font = `${fontPx}px ${HEX_FONT_FAMILY}`;
  const metrics = context.measureText("M");
  const width = Math.max(1, Math.round(metrics.width));
  const measured = (metrics.fontBoundingBoxAscent ?? 0) + (metrics.fontBoundingBoxDescent ?? 0);
  const height = Math.max(1, measured > 0 ? Math.ceil(measured) : fontPx + Math.ceil(fontPx / 4));
  return { width: Math.max(8, width), height: Math.max(12, Math.ceil(height * 1.25)) };
}

export interface GlyphAtlas {
  canvas: OffscreenCanvas;
  cell: CellSize;
  /** Left, top, right, bottom of a glyph in the atlas, 0-1. */
  rect(glyph: number): [number, number, number, number];
}

export function buildGlyphAtlas(fontPx: number, cell: CellSize): GlyphAtlas {
  const rows = Math.ceil(GLYPH_COUNT / ATLAS_COLUMNS);
  const canvas = new OffscreenCanvas(ATLAS_COLUMNS * cell.width, rows * cell.height);
  const context = canvas.getContext("2d")!;
  context.font = `${fontPx}px ${HEX_FONT_FAMILY}`;
  context.fillStyle = "#ffffff";
  context.textAlign = "center";
  context.textBaseline = "middle";
  for (let glyph = 0; glyph < GLYPH_COUNT; glyph++) {
    const character = glyph === GLYPH_COUNT - 1 ? "·" : String.fromCharCode(32 + glyph);
    const x = (glyph % ATLAS_COLUMNS) * cell.width;
    const y = Math.floor(glyph / ATLAS_COLUMNS) * cell.height;
    context.fillText(character, x + cell.width / 2, y + cell.height / 2);
  }
  return {
    canvas,
    cell,
    rect(glyph) {
      const x = (glyph % ATLAS_COLUMNS) * cell.width;
      const y = Math.floor(glyph / ATLAS_COLUMNS) * cell.height;
      return [x / canvas.width, y / canvas.height, (x + cell.width) / canvas.width, (y + cell.height) / canvas.height];
    },
  };
}
