// The in-app keyboard shortcuts: their definitions, the canonical binding text
// ("CmdOrCtrl+Shift+K"), how a key press becomes a binding and how a binding matches a press.

export type ShortcutId =
  | "openCommandPalette"
  | "openSettings"
  | "importRequest"
  | "sendRequest"
  | "openForwardRules"
  | "openDnsRules"
  | "openBypassRules"
  | "openDownstreamProxy";

export interface ShortcutDefinition {
  id: ShortcutId;
  labelKey: string;
  defaultBinding: string;
}

export type ShortcutMap = Record<ShortcutId, string>;

/** In display order, which is also the order the key handler tests them in. */
export const SHORTCUT_DEFINITIONS: readonly ShortcutDefinition[] = [
  { id: "openCommandPalette", labelKey: "settings.shortcuts.actions.openCommandPalette", defaultBinding: "CmdOrCtrl+K" },
  { id: "openSettings", labelKey: "settings.shortcuts.actions.openSettings", defaultBinding: "CmdOrCtrl+," },
  { id: "importRequest", labelKey: "settings.shortcuts.actions.importRequest", defaultBinding: "CmdOrCtrl+O" },
  { id: "sendRequest", labelKey: "settings.shortcuts.actions.sendRequest", defaultBinding: "CmdOrCtrl+I" },
  { id: "openForwardRules", labelKey: "settings.shortcuts.actions.openForwardRules", defaultBinding: "CmdOrCtrl+R" },
  { id: "openDnsRules", labelKey: "settings.shortcuts.actions.openDnsRules", defaultBinding: "CmdOrCtrl+D" },
  { id: "openBypassRules", labelKey: "settings.shortcuts.actions.openBypassRules", defaultBinding: "CmdOrCtrl+B" },
  { id: "openDownstreamProxy", labelKey: "settings.shortcuts.actions.openDownstreamProxy", defaultBinding: "CmdOrCtrl+E" },
];

export const SHORTCUT_DEFAULTS: Readonly<ShortcutMap> = Object.fromEntries(
  SHORTCUT_DEFINITIONS.map((definition) => [definition.id, definition.defaultBinding]),
) as ShortcutMap;

export const SHORTCUT_STORAGE_PREFIX = "shortcuts.";
export const SHORTCUTS_UPDATED_EVENT = "shortcuts:updated";

export const buildDefaultShortcuts = (): ShortcutMap => ({ ...SHORTCUT_DEFAULTS });

type Modifier = "CmdOrCtrl" | "Cmd" | "Ctrl" | "Alt" | "Shift";
export const MODIFIER_ORDER: readonly Modifier[] = ["CmdOrCtrl", "Cmd", "Ctrl", "Alt", "Shift"];
export const IGNORED_KEYS: readonly string[] = ["Meta", "Control", "Shift", "Alt", "Super"];

const MODIFIER_WORDS: Record<string, Modifier> = {
  cmdorctrl: "CmdOrCtrl",
  commandorcontrol: "CmdOrCtrl",
  cmd: "Cmd",
  meta: "Cmd",
  command: "Cmd",
  ctrl: "Ctrl",
  control: "Ctrl",
  alt: "Alt",
  option: "Alt",
  shift: "Shift",
};

const KEY_WORDS: Record<string, string> = {
  comma: ",",
  period: ".",
  space: "Space",
  spacebar: "Space",
  escape: "Escape",
  esc: "Escape",
  enter: "Enter",
  return: "Enter",
  tab: "Tab",
};

export function normalizeModifier(word: string): Modifier | null {
  return MODIFIER_WORDS[word.trim().toLowerCase()] ?? null;
}

export function normalizeKey(word: string): string | null {
  const trimmed = word.trim();
  if (!trimmed) return null;
  const named = KEY_WORDS[trimmed.toLowerCase()];
  if (named) return named;
  if (/^f\d{1,2}$/i.test(trimmed) || [...trimmed].length === 1) return trimmed.toUpperCase();
  return trimmed.charAt(0).toUpperCase() + trimmed.slice(1).toLowerCase();
}

interface ParsedBinding {
  modifiers: Set<Modifier>;
  key: string;
}

function parseBinding(text: string | null | undefined): ParsedBinding | null {
  if (!text) return null;
  const parts = text
    .split("+")
    .map((part) => part.trim())
    .filter(Boolean);
  const modifiers = new Set<Modifier>();
  let key: string | null = null;
  for (const part of parts) {
    const modifier = normalizeModifier(part);
    if (modifier) {
      modifiers.add(modifier);
      continue;
    }
    if (key !== null) return null;
    key = normalizeKey(part);
  }
  return key ? { modifiers, key } : null;
}

const joinBinding = ({ modifiers, key }: ParsedBinding) =>
  [...MODIFIER_ORDER.filter((modifier) => modifiers.has(modifier)), key].join("+");

/** The canonical binding, or null when the text names no key or two keys. */
export function normalizeShortcutBinding(text: string | null | undefined): string | null {
  const parsed = parseBinding(text);
  return parsed ? joinBinding(parsed) : null;
}

/** The key press as far as bindings care. */
export interface ShortcutKeyEvent {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const eventKeyName = (key: string) => (key === " " ? "Space" : key);

/** The canonical binding of a key press; null for a press of a modifier alone. */
export function getShortcutBindingFromEvent(event: ShortcutKeyEvent): string | null {
  if (IGNORED_KEYS.includes(event.key)) return null;
  const parts: string[] = [];
  if (event.metaKey) parts.push("Cmd");
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  parts.push(eventKeyName(event.key));
  return normalizeShortcutBinding(parts.join("+"));
}

/**
 * The keys a binding presses on this platform: "CmdOrCtrl" is the command key on macOS and
 * the control key elsewhere. Null for an invalid binding.
 */
export function resolveBindingForPlatform(text: string | null | undefined, mac: boolean): string | null {
  const parsed = parseBinding(text);
  if (!parsed) return null;
  const modifiers = new Set(parsed.modifiers);
  if (modifiers.delete("CmdOrCtrl")) modifiers.add(mac ? "Cmd" : "Ctrl");
  return joinBinding({ modifiers, key: parsed.key });
}

/** Whether two bindings are the same key combination on this platform ("CmdOrCtrl+K" is "Ctrl+K" off macOS). */
export function bindingsCollide(a: string | null | undefined, b: string | null | undefined, mac: boolean): boolean {
  const left = resolveBindingForPlatform(a, mac);
  return left !== null && left === resolveBindingForPlatform(b, mac);
}

export function matchesShortcutBinding(event: ShortcutKeyEvent, binding: string | null | undefined): boolean {
  const parsed = parseBinding(binding);
  if (!parsed) return false;
  if (normalizeKey(eventKeyName(event.key)) !== parsed.key) return false;
  const has = (modifier: Modifier) => parsed.modifiers.has(modifier);
  if (has("CmdOrCtrl")) {
    if (!event.metaKey && !event.ctrlKey) return false;
    if (has("Cmd") && !event.metaKey) return false;
    if (has("Ctrl") && !event.ctrlKey) return false;
  } else if (event.metaKey !== has("Cmd") || event.ctrlKey !== has("Ctrl")) {
    return false;
  }
  return event.altKey === has("Alt") && event.shiftKey === has("Shift");
}

const MAC_SYMBOLS: Record<string, string> = { CmdOrCtrl: "⌘", Cmd: "⌘", Ctrl: "⌃", Alt: "⌥", Shift: "⇧" };

export function formatShortcutDisplay(binding: string | null | undefined, useMacSymbols: boolean): string {
  if (!binding) return "";
  const canonical = normalizeShortcutBinding(binding);
  if (!canonical) return binding;
  const parts = canonical.split("+");
  if (useMacSymbols) return parts.map((part) => MAC_SYMBOLS[part] ?? part).join("");
  return parts.map((part) => (part === "CmdOrCtrl" ? "Ctrl" : part)).join("+");
}

// A page never sees these presses: the browser acts on them first (new window or tab, close,
// switch tab, quit). The same presses with the command key on macOS.
const BROWSER_RESERVED = ["N", "T", "W", "Q", "Tab", "Shift+N", "Shift+T", "Shift+W", "Shift+Tab"].flatMap(
  (rest) => [`Ctrl+${rest}`, `Cmd+${rest}`, `CmdOrCtrl+${rest}`],
);
const BROWSER_RESERVED_CANONICAL = new Set(BROWSER_RESERVED.map((binding) => normalizeShortcutBinding(binding)));

/** Whether the browser keeps this binding for itself, so the page can never act on it. */
export function isBrowserReservedBinding(binding: string | null | undefined): boolean {
  const canonical = normalizeShortcutBinding(binding);
  return canonical !== null && BROWSER_RESERVED_CANONICAL.has(canonical);
}

/** The first definition, in definition order, whose binding in the map matches the press. */
export function findMatchingShortcut(event: ShortcutKeyEvent, shortcuts: ShortcutMap): ShortcutId | null {
  const hit = SHORTCUT_DEFINITIONS.find((definition) => matchesShortcutBinding(event, shortcuts[definition.id]));
  return hit?.id ?? null;
}
