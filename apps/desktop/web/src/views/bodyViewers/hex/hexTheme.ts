// Colours of the hex view: the two presets, and their conversion into the renderer's floats.

export const HEX_THEME_KEYS = [
  "background",
  "text",
  "address",
  "dim",
  "selectionBg",
  "selectionFg",
  "scrollTrack",
  "scrollThumb",
  "scrollThumbActive",
] as const;

export type HexThemeKey = (typeof HEX_THEME_KEYS)[number];
export type HexTheme = Partial<Record<HexThemeKey, string>>;
export type Rgba = [number, number, number, number];
export type WorkerTheme = Partial<Record<HexThemeKey, Rgba>>;

export const LIGHT_THEME: Required<HexTheme> = {
  background: "#FFFFFF",
  text: "#000000",
  address: "#666666",
  dim: "#999999",
  selectionBg: "#0078D4",
  selectionFg: "#FFFFFF",
  scrollTrack: "#EDEDED",
  scrollThumb: "#C9C9C9",
  scrollThumbActive: "#AFAFAF",
};

export const DARK_THEME: Required<HexTheme> = {
  background: "#1E1E1E",
  text: "#FFFFFF",
  address: "#8EC0E4",
  dim: "#888888",
  selectionBg: "#0078D4",
  selectionFg: "#FFFFFF",
  scrollTrack: "#333333",
  scrollThumb: "#555555",
  scrollThumbActive: "#777777",
};

/** The renderer's own colours, for keys that neither a preset nor an override gives. */
export const RENDERER_DEFAULT_THEME: Record<HexThemeKey, Rgba> = {
  background: [0.06, 0.06, 0.07, 1],
  text: [0.85, 0.85, 0.86, 1],
  address: [0.55, 0.72, 0.78, 1],
  dim: [0.55, 0.55, 0.56, 1],
  selectionBg: [0.16, 0.36, 0.78, 1],
  selectionFg: [0.97, 0.97, 0.98, 1],
  scrollTrack: [0.1, 0.1, 0.12, 1],
  scrollThumb: [0.22, 0.22, 0.25, 1],
  scrollThumbActive: [0.35, 0.35, 0.38, 1],
};

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function channel(text: string): number | undefined {
  const percent = text.endsWith("%");
  const value = Number(percent ? text.slice(0, -1) : text);
  if (!text || !Number.isFinite(value)) return undefined;
  return percent ? clamp(value, 0, 100) / 100 : clamp(value, 0, 255) / 255;
}

function alpha(text: string | undefined): number | undefined {
  if (text === undefined) return 1;
  const percent = text.endsWith("%");
  const value = Number(percent ? text.slice(0, -1) : text);
  if (!text || !Number.isFinite(value)) return undefined;
  return percent ? clamp(value, 0, 100) / 100 : clamp(value, 0, 1);
}

/** "#RRGGBB", "#RRGGBBAA" (the "#" optional), rgb() and rgba() with commas or blanks and "/ alpha". */
export function parseColor(value: string): Rgba | undefined {
  const text = value.trim();
  const hex = /^#?([0-9a-f]{6}|[0-9a-f]{8})$/i.exec(text);
  if (hex) {
    const digits = hex[1];
    const at = (i: number) => parseInt(digits.slice(i, i + 2), 16) / 255;
    return [at(0), at(2), at(4), digits.length === 8 ? at(6) : 1];
  }
  const functional = /^rgba?\(\s*([^)]*)\)$/i.exec(text);
  if (!functional) return undefined;
  const [colourPart, slashAlpha, extra] = functional[1].split("/").map((part) => part.trim());
  if (extra !== undefined) return undefined;
  const parts = colourPart.split(/\s*,\s*|\s+/).filter(Boolean);
  let alphaText: string | undefined = slashAlpha;
  if (parts.length === 4 && slashAlpha === undefined) alphaText = parts.pop();
  if (parts.length !== 3) return undefined;
  const [r, g, b] = parts.map(channel);
  const a = alpha(alphaText);
  if (r === undefined || g === undefined || b === undefined || a === undefined) return undefined;
  return [r, g, b, a];
}

/** The colours that parse, as floats; the others are left for the renderer's defaults. */
export function mapThemeToWorker(theme: HexTheme | undefined): WorkerTheme {
  const mapped: WorkerTheme = {};
  for (const key of HEX_THEME_KEYS) {
    const value = theme?.[key];
    const colour = typeof value === "string" ? parseColor(value) : undefined;
    if (colour) mapped[key] = colour;
  }
  return mapped;
}

/** A preset with overrides, key by key; an override that is no colour leaves the preset's. */
export function resolveWorkerTheme(preset: "light" | "dark" | undefined, overrides: HexTheme | undefined): WorkerTheme {
  const base = preset === "dark" ? DARK_THEME : preset === "light" ? LIGHT_THEME : undefined;
  return { ...mapThemeToWorker(base), ...mapThemeToWorker(overrides) };
}
