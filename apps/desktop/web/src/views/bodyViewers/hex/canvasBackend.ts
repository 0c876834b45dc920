// Draws the glyph instances with the 2D context of the offscreen canvas, for browsers that
// offer no GPU interface. Glyphs come from the same atlas, tinted once per colour.
import type { GlyphAtlas } from "./glyphAtlas";
import type { Rgba } from "./hexTheme";
import { INSTANCE_FLOATS } from "./hexModel";

export interface DrawBackend {
  readonly name: "webgpu" | "canvas2d";
  setAtlas(atlas: GlyphAtlas): void;
  resize(width: number, height: number): void;
  draw(instances: Float32Array, count: number, glyphs: Uint8Array, background: Rgba): void;
}

const css = (r: number, g: number, b: number, a: number) => `rgba(${Math.round(r * 255)},${Math.round(g * 255)},${Math.round(b * 255)},${a})`;

export class CanvasBackend implements DrawBackend {
  readonly name = "canvas2d";
  private atlas?: GlyphAtlas;
  private tinted = new Map<string, OffscreenCanvas>();

  constructor(
    private readonly canvas: OffscreenCanvas,
    private readonly context: OffscreenCanvasRenderingContext2D,
  ) {
    context.imageSmoothingEnabled = false;
  }

  static create(canvas: OffscreenCanvas): CanvasBackend | undefined {
    const context = canvas.getContext("2d");
    return context ? new CanvasBackend(canvas, context) : undefined;
  }

  setAtlas(atlas: GlyphAtlas): void {
    this.atlas = atlas;
    this.tinted.clear();
  }

  resize(width: number, height: number): void {
    this.canvas.width = width;
    this.canvas.height = height;
    this.context.imageSmoothingEnabled = false;
  }

  private tint(colour: string): OffscreenCanvas {
    let sheet = this.tinted.get(colour);
    if (!sheet) {
      const source = this.atlas!.canvas;
      sheet = new OffscreenCanvas(source.width, source.height);
      const context = sheet.getContext("2d")!;
      context.drawImage(source, 0, 0);
      context.globalCompositeOperation = "source-in";
      context.fillStyle = colour;
      context.fillRect(0, 0, sheet.width, sheet.height);
      this.tinted.set(colour, sheet);
    }
    return sheet;
  }

  draw(instances: Float32Array, count: number, glyphs: Uint8Array, background: Rgba): void {
    const context = this.context;
    const atlas = this.atlas;
    const clear = css(...background);
    context.fillStyle = clear;
    context.fillRect(0, 0, this.canvas.width, this.canvas.height);
    if (!atlas) return;
    for (let i = 0; i < count; i++) {
      const at = i * INSTANCE_FLOATS;
      const [x, y, w, h] = [instances[at], instances[at + 1], instances[at + 2], instances[at + 3]];
      const bg = css(instances[at + 12], instances[at + 13], instances[at + 14], instances[at + 15]);
      if (instances[at + 15] > 0 && bg !== clear) {
        context.fillStyle = bg;
        context.fillRect(x, y, w, h);
      }
      if (glyphs[i] === 0 || instances[at + 11] === 0) continue;
      const sheet = this.tint(css(instances[at + 8], instances[at + 9], instances[at + 10], instances[at + 11]));
      const sx = instances[at + 4] * sheet.width;
      const sy = instances[at + 5] * sheet.height;
      context.drawImage(sheet, sx, sy, atlas.cell.width, atlas.cell.height, x, y, w, h);
    }
  }
}
