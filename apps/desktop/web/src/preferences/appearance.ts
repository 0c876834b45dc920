import type { KeyValueStore } from "../shell";
import { detectLanguage } from "../i18n/translations";

export type ThemeChoice = "light" | "dark" | "system";
export type FontSize = "small" | "medium" | "large" | "extra-large";
export type Radius = "none" | "small" | "medium" | "large" | "full";

export interface Appearance {
  theme: ThemeChoice;
  fontSize: FontSize;
  radius: Radius;
  accentColor: string;
  showTrayIcon: boolean;
  toolbarStyle: string;
  truncateStyle: string;
  transparentSidebar: boolean;
  language: string;
}

export const FONT_SCALING: Record<FontSize, "90%" | "100%" | "105%" | "110%"> = {
  small: "90%",
  medium: "100%",
  large: "105%",
  "extra-large": "110%",
};

export const APPEARANCE_KEY_PREFIX = "appearance.";

export function getFallbackAppearance(browserLanguage?: string): Appearance {
  return {
    theme: "system",
    fontSize: "medium",
    radius: "medium",
    accentColor: "blue",
    showTrayIcon: true,
    toolbarStyle: "icon",
    truncateStyle: "tail",
    transparentSidebar: false,
    language: detectLanguage(browserLanguage ?? (typeof navigator === "undefined" ? "" : navigator.language)),
  };
}

const TEXT_FIELDS = ["theme", "fontSize", "radius", "language", "toolbarStyle", "truncateStyle"] as const;
const BOOL_FIELDS = ["transparentSidebar", "showTrayIcon"] as const;

/** Reads the nine keys one after the other and merges what is usable over `current`. */
export async function loadAppearance(store: KeyValueStore, current: Appearance): Promise<Appearance> {
  const next: Record<string, unknown> = { ...current };
  const read = (field: string) => store.get(APPEARANCE_KEY_PREFIX + field);
  for (const field of ["theme", "accentColor", "transparentSidebar", "fontSize", "radius", "language", "showTrayIcon", "toolbarStyle", "truncateStyle"]) {
    const value = await read(field);
    if ((TEXT_FIELDS as readonly string[]).includes(field)) {
      if (typeof value === "string" && value !== "") next[field] = value;
    } else if ((BOOL_FIELDS as readonly string[]).includes(field)) {
      if (typeof value === "boolean") next[field] = value;
    } else {
      next[field] = typeof value === "string" && value !== "" ? value : "blue";
    }
  }
  return next as unknown as Appearance;
}

/** Writes each field of the partial under its key and saves the store. */
export async function writeAppearance(store: KeyValueStore, partial: Partial<Appearance>): Promise<void> {
  for (const [field, value] of Object.entries(partial)) {
    await store.set(APPEARANCE_KEY_PREFIX + field, value);
  }
  await store.save();
}

/** After a failed write: the fields the store still holds for theme, colour, sidebar, size, radius, language. */
export async function readBackAppearance(store: KeyValueStore): Promise<Partial<Appearance>> {
  const fields = ["theme", "accentColor", "transparentSidebar", "fontSize", "radius", "language"] as const;
  const result: Record<string, unknown> = {};
  for (const field of fields) {
    const value = await store.get(APPEARANCE_KEY_PREFIX + field);
    if (value !== undefined && value !== null) result[field] = value;
  }
  return result as Partial<Appearance>;
}
