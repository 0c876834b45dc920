// Messages between the hex view's page side and its renderer worker.
import type { HexConfig, KeyInput, PointerInput } from "./hexModel";

/** What the page may set of the renderer: the layout model's settings. */
export type RendererOptions = HexConfig;

interface Modifiers {
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type RendererMessage =
  | ({ type: "init"; canvas: OffscreenCanvas; width: number; height: number; dpr: number } & RendererOptions)
  | { type: "resize"; width: number; height: number; dpr: number }
  | { type: "wheel"; deltaX: number; deltaY: number; ctrlKey: boolean; shiftKey: boolean }
  | ({ type: "pointer" } & PointerInput & Modifiers)
  | ({ type: "key"; code: string } & KeyInput & Modifiers)
  | ({ type: "config" } & RendererOptions)
  | { type: "data"; buffer: ArrayBuffer };

export type RendererReply =
  | { type: "ready"; backend: "webgpu" | "canvas2d" }
  | { type: "error"; message: string }
  | { type: "copy"; text: string }
  | { type: "selection"; start: number; end: number };
