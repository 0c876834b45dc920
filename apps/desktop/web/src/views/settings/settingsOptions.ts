import type { FontSize, Radius, ThemeChoice } from "../../preferences/appearance";

export const ACCENT_COLORS = [
  "gray", "gold", "bronze", "brown", "yellow", "amber", "orange", "tomato", "red", "ruby", "crimson", "pink", "plum",
  "purple", "violet", "iris", "indigo", "blue", "cyan", "teal", "jade", "green", "grass", "lime", "mint", "sky",
] as const;

export const ACCENT_PRESETS = ACCENT_COLORS.map((value) => ({
  value,
  label: value.charAt(0).toUpperCase() + value.slice(1),
}));

export const THEME_OPTIONS: readonly ThemeChoice[] = ["light", "dark", "system"];
export const FONT_OPTIONS: readonly FontSize[] = ["small", "medium", "large", "extra-large"];
export const RADIUS_OPTIONS: readonly Radius[] = ["none", "small", "medium", "large", "full"];

export const LANGUAGE_OPTIONS = [
  { value: "en", labelKey: "language.en", flag: "🇬🇧" },
  { value: "zh", labelKey: "language.zh", flag: "🇨🇳" },
  { value: "es", labelKey: "language.es", flag: "🇪🇸" },
  { value: "fr", labelKey: "language.fr", flag: "🇫🇷" },
] as const;

export type CertificateState = "trusted" | "installed" | "not-installed";

/** Trusted wins over installed. */
export function certificateState(status: { installed: boolean; trusted: boolean } | undefined): CertificateState {
  if (status?.trusted) return "trusted";
  return status?.installed ? "installed" : "not-installed";
}

export const MIB = 1048576;
