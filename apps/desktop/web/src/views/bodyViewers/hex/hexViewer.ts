// The page side of the hex view: a canvas whose drawing is handed to the renderer worker, and
// the input and size changes forwarded to it.
import { mapThemeToWorker, resolveWorkerTheme, type HexTheme } from "./hexTheme";
import type { RendererMessage, RendererOptions, RendererReply } from "./messages";

export interface HexViewerOptions {
  fontPx?: number;
  scrollBarWidthPx?: number;
  minBytesPerRow?: number;
  addressGapChars?: number;
  hexGapChars?: number;
  sectionGapChars?: number;
  themePreset?: "light" | "dark";
  theme?: HexTheme;
  data?: unknown;
}

export interface HexViewer {
  setData(value: unknown): void;
  setOptions(options: Partial<HexViewerOptions>): void;
  setFontPx(px: number): void;
  setTheme(theme: HexTheme): void;
  destroy(): void;
}

const encoder = new TextEncoder();

/** Bytes of any value: bytes as they are, text as UTF-8, other objects as indented JSON. */
export function hexDataBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (typeof value === "string") return encoder.encode(value);
  if (value && typeof value === "object") return encoder.encode(JSON.stringify(value, null, 2));
  return encoder.encode(String(value ?? ""));
}

const clampFont = (px: number) => Math.min(48, Math.max(8, px));

function startRendererWorker(): Worker {
  return new Worker(new URL("./hexRenderer.worker.ts", import.meta.url), { type: "module", name: "hex-renderer" });
}

function showError(container: HTMLElement, canvas: HTMLCanvasElement, message: string) {
  canvas.style.display = "none";
  const overlay = document.createElement("div");
  overlay.className = "hex-error";
  overlay.dataset.testid = "hex-error";
  const title = document.createElement("div");
  title.className = "hex-error-title";
  title.textContent = "⚠ WebGPU 不可用";
  const detail = document.createElement("pre");
  detail.textContent = message;
  overlay.append(title, detail);
  container.append(overlay);
}

export function createHexViewer(container: HTMLElement, options: HexViewerOptions = {}): HexViewer {
  let current: HexViewerOptions = { ...options };
  const canvas = document.createElement("canvas");
  canvas.className = "hex-canvas";
  canvas.tabIndex = 0;
  canvas.dataset.testid = "hex-canvas";
  Object.assign(canvas.style, { position: "absolute", inset: "0", width: "100%", height: "100%", outline: "none" });
  if (getComputedStyle(container).position === "static") container.style.position = "relative";
  container.append(canvas);

  const worker = startRendererWorker();
  const send = (message: RendererMessage, transfer: Transferable[] = []) => worker.postMessage(message, transfer);
  const deviceSize = () => {
    const dpr = window.devicePixelRatio || 1;
    return {
      width: Math.max(1, Math.floor(container.clientWidth * dpr)),
      height: Math.max(1, Math.floor(container.clientHeight * dpr)),
      dpr,
    };
  };
  const themeFor = (settings: HexViewerOptions) => resolveWorkerTheme(settings.themePreset, settings.theme);
  const rendererOptions = (settings: Partial<HexViewerOptions>): RendererOptions => {
    const given: RendererOptions = {};
    if (settings.fontPx !== undefined) given.fontPx = clampFont(settings.fontPx);
    if (settings.scrollBarWidthPx !== undefined) given.scrollBarWidthPx = settings.scrollBarWidthPx;
    if (settings.minBytesPerRow !== undefined) given.minBytesPerRow = settings.minBytesPerRow;
    if (settings.addressGapChars !== undefined) given.addressGapChars = settings.addressGapChars;
    if (settings.hexGapChars !== undefined) given.hexGapChars = settings.hexGapChars;
    if (settings.sectionGapChars !== undefined) given.sectionGapChars = settings.sectionGapChars;
    return given;
  };

  worker.onmessage = (event: MessageEvent<RendererReply>) => {
    const reply = event.data;
    if (reply.type === "error") showError(container, canvas, reply.message);
    else if (reply.type === "ready") container.dataset.backend = reply.backend;
    else if (reply.type === "selection") {
      container.dataset.selectionStart = String(reply.start);
      container.dataset.selectionEnd = String(reply.end);
    } else if (reply.type === "copy")
      navigator.clipboard?.writeText(reply.text).catch((error) => console.error("Failed to copy the selected bytes:", error));
  };

  const offscreen = canvas.transferControlToOffscreen();
  const size = deviceSize();
  send({ type: "init", canvas: offscreen, ...size, ...rendererOptions(current), theme: themeFor(current) }, [offscreen]);

  const setData = (value: unknown) => {
    // A copy travels, so the caller's bytes stay usable.
    const copy = hexDataBytes(value).slice();
    send({ type: "data", buffer: copy.buffer }, [copy.buffer]);
  };
  if (current.data !== undefined) setData(current.data);

  const onResize = () => {
    const next = deviceSize();
    send({ type: "resize", ...next });
  };
  const observer = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(onResize);
  observer?.observe(container);
  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    send({ type: "wheel", deltaX: event.deltaX, deltaY: event.deltaY, ctrlKey: event.ctrlKey, shiftKey: event.shiftKey });
  };
  const pointer = (phase: "down" | "move" | "up") => (event: PointerEvent) => {
    if (phase === "down") {
      canvas.focus();
      canvas.setPointerCapture?.(event.pointerId);
    }
    const rect = canvas.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    send({
      type: "pointer",
      phase,
      x: (event.clientX - rect.left) * dpr,
      y: (event.clientY - rect.top) * dpr,
      button: event.button,
      buttons: event.buttons,
      ctrlKey: event.ctrlKey,
      shiftKey: event.shiftKey,
      altKey: event.altKey,
      metaKey: event.metaKey,
    });
  };
  const onDown = pointer("down");
  const onMove = pointer("move");
  const onUp = pointer("up");
  const key = (phase: "down" | "up") => (event: KeyboardEvent) =>
    send({ type: "key", phase, key: event.key, code: event.code, ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey });
  const onKeyDown = key("down");
  const onKeyUp = key("up");

  window.addEventListener("resize", onResize);
  canvas.addEventListener("wheel", onWheel, { passive: false });
  canvas.addEventListener("pointerdown", onDown);
  canvas.addEventListener("pointermove", onMove);
  canvas.addEventListener("pointerup", onUp);
  window.addEventListener("keydown", onKeyDown);
  window.addEventListener("keyup", onKeyUp);

  let destroyed = false;
  return {
    setData,
    setFontPx(px) {
      current = { ...current, fontPx: px };
      send({ type: "config", fontPx: clampFont(px) });
    },
    setTheme(theme) {
      current = { ...current, theme };
      send({ type: "config", theme: mapThemeToWorker(theme) });
    },
    setOptions(partial) {
      current = { ...current, ...partial };
      const message: RendererOptions = rendererOptions(partial);
      if (partial.theme !== undefined || partial.themePreset !== undefined) message.theme = themeFor(current);
      send({ type: "config", ...message });
      if (partial.data !== undefined) setData(partial.data);
    },
    destroy() {
      if (destroyed) return;
      destroyed = true;
      window.removeEventListener("resize", onResize);
      canvas.removeEventListener("wheel", onWheel);
      canvas.removeEventListener("pointerdown", onDown);
      canvas.removeEventListener("pointermove", onMove);
      canvas.removeEventListener("pointerup", onUp);
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      observer?.disconnect();
      worker.terminate();
      canvas.remove();
      container.querySelector(".hex-error")?.remove();
    },
  };
}
