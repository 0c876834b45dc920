// The hex view's renderer thread: it owns the offscreen canvas, the layout model and one
// drawing backend (the GPU where the browser offers one, else the canvas's 2D context), and
// redraws on the next animation frame after anything changed.
import { CanvasBackend, type DrawBackend } from "./canvasBackend";
import { buildGlyphAtlas, measureCell } from "./glyphAtlas";
import { GpuBackend } from "./gpuBackend";
import { GLYPH_COUNT, HexModel, INSTANCE_FLOATS, type HexConfig, type KeyInput, type PointerInput } from "./hexModel";
import type { RendererMessage, RendererReply } from "./messages";

interface WorkerScope {
  postMessage(message: RendererReply): void;
  onmessage: ((event: MessageEvent<RendererMessage>) => void) | null;
  requestAnimationFrame?(callback: () => void): number;
}
const scope = self as unknown as WorkerScope;

class Renderer {
  private readonly model = new HexModel();
  private instances = new Float32Array(2048 * INSTANCE_FLOATS);
  private glyphs = new Uint8Array(2048);
  private dirty = true;
  private measureContext = new OffscreenCanvas(1, 1).getContext("2d")!;
  private atlasRects: [number, number, number, number][] = [];
  private dpr = 1;

  constructor(
    private readonly backend: DrawBackend,
    config: HexConfig,
    width: number,
    height: number,
    dpr: number,
  ) {
    this.dpr = dpr || 1;
    this.model.configure(config);
    this.resize(width, height, this.dpr);
    this.rebuildAtlas();
    this.loop();
  }

  private rebuildAtlas(): void {
    const fontPx = this.model.fontPx * this.dpr;
    const cell = measureCell(this.measureContext, fontPx);
    const atlas = buildGlyphAtlas(fontPx, cell);
    this.atlasRects = Array.from({ length: GLYPH_COUNT }, (_, glyph) => atlas.rect(glyph));
    this.backend.setAtlas(atlas);
    this.model.setCell(cell.width, cell.height);
    this.dirty = true;
  }

  resize(width: number, height: number, dpr: number): void {
    const fontChanged = dpr !== this.dpr;
    this.dpr = dpr || 1;
    this.backend.resize(Math.max(1, width), Math.max(1, height));
    this.model.resize(width, height);
    if (fontChanged) this.rebuildAtlas();
    this.dirty = true;
  }

  configure(config: HexConfig): void {
    const fontPx = this.model.fontPx;
    this.model.configure(config);
    if (this.model.fontPx !== fontPx) this.rebuildAtlas();
    this.dirty = true;
  }

  setData(buffer: ArrayBuffer): void {
    this.model.setData(new Uint8Array(buffer));
    this.reportSelection();
    this.dirty = true;
  }

  wheel(deltaY: number, shiftKey: boolean): void {
    this.model.wheel(deltaY * this.dpr, shiftKey);
    this.dirty = true;
  }

  pointer(input: PointerInput): void {
    const before = this.model.selection;
    this.model.pointer(input);
    if (this.model.selection !== before) this.reportSelection();
    this.dirty = true;
  }

  key(input: KeyInput): void {
    const text = this.model.key(input);
    if (text) scope.postMessage({ type: "copy", text });
  }

  private reportSelection(): void {
    const selection = this.model.selection;
    scope.postMessage({ type: "selection", start: selection?.start ?? -1, end: selection?.end ?? -1 });
  }

  private frame(): void {
    if (!this.dirty) return;
    this.dirty = false;
    let count = 0;
    this.model.emit((x, y, w, h, glyph, fg, bg) => {
      if (count >= this.glyphs.length) this.grow(count + 1);
      const at = count * INSTANCE_FLOATS;
      const rect = this.atlasRect(glyph);
      this.instances.set([x, y, w, h, rect[0], rect[1], rect[2], rect[3], fg[0], fg[1], fg[2], fg[3], bg[0], bg[1], bg[2], bg[3]], at);
      this.glyphs[count] = glyph;
      count++;
    });
    this.backend.draw(this.instances, count, this.glyphs, this.model.theme.background);
  }

  private atlasRect(glyph: number) {
    return this.atlasRects[glyph] ?? this.atlasRects[0];
  }

  private grow(needed: number): void {
    const capacity = Math.max(needed, this.glyphs.length * 2, 2048);
    const instances = new Float32Array(capacity * INSTANCE_FLOATS);
    instances.set(this.instances);
    const glyphs = new Uint8Array(capacity);
    glyphs.set(this.glyphs);
    this.instances = instances;
    this.glyphs = glyphs;
  }

  private loop(): void {
    const next = () => {
      try {
        this.frame();
      } catch (error) {
        console.error("Hex renderer frame failed:", error);
      }
      if (scope.requestAnimationFrame) scope.requestAnimationFrame(next);
      else setTimeout(next, 16);
    };
    next();
  }
}

let renderer: Renderer | undefined;
let starting = false;
// Messages that arrive while the backend is still being set up are applied once it is ready.
const early: RendererMessage[] = [];

function apply(message: RendererMessage): void {
  if (!renderer) return;
  switch (message.type) {
    case "resize":
      renderer.resize(message.width, message.height, message.dpr);
      break;
    case "wheel":
      renderer.wheel(message.deltaY, message.shiftKey);
      break;
    case "pointer":
      renderer.pointer(message);
      break;
    case "key":
      renderer.key(message);
      break;
    case "config":
      renderer.configure(message);
      break;
    case "data":
      renderer.setData(message.buffer);
      break;
  }
}

scope.onmessage = async (event) => {
  const message = event.data;
  if (message.type === "init") {
    if (starting || renderer) return;
    starting = true;
    const { canvas, width, height, dpr, type: _type, ...config } = message;
    let backend: DrawBackend | undefined;
    let gpuProblem = "";
    try {
      const gpu = await GpuBackend.create(canvas);
      if (typeof gpu === "string") gpuProblem = gpu;
      else backend = gpu;
    } catch (error) {
      gpuProblem = error instanceof Error ? error.message : String(error);
    }
    // No GPU here: the 2D context of the same canvas draws the same instances.
    backend ??= CanvasBackend.create(canvas);
    if (!backend) {
      early.length = 0;
      scope.postMessage({ type: "error", message: gpuProblem });
      return;
    }
    renderer = new Renderer(backend, config, width, height, dpr);
    scope.postMessage({ type: "ready", backend: backend.name });
    for (const waiting of early.splice(0)) apply(waiting);
    return;
  }
  if (renderer) apply(message);
  else if (starting) early.push(message);
};
