import { describe, expect, it } from "vitest";
import {
  bindingsCollide,
  findMatchingShortcut,
  formatShortcutDisplay,
  getShortcutBindingFromEvent,
  isBrowserReservedBinding,
  matchesShortcutBinding,
  normalizeShortcutBinding,
  buildDefaultShortcuts,
  type ShortcutKeyEvent,
} from "../../src/helpers/shortcuts";

const press = (key: string, mods: Partial<Omit<ShortcutKeyEvent, "key">> = {}): ShortcutKeyEvent => ({
  key,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("normalizeShortcutBinding", () => {
  it.each([
    ["ctrl + shift + k", "Ctrl+Shift+K"],
    ["shift+ctrl+k", "Ctrl+Shift+K"],
    ["CommandOrControl+comma", "CmdOrCtrl+,"],
    ["meta+option+period", "Cmd+Alt+."],
    ["cmdorctrl+f5", "CmdOrCtrl+F5"],
    ["ctrl+spacebar", "Ctrl+Space"],
    ["esc", "Escape"],
    ["ctrl+return", "Ctrl+Enter"],
    ["ctrl+ARROWUP", "Ctrl+Arrowup"],
    ["Ctrl+Ctrl+K", "Ctrl+K"],
    ["ctrl+a+b", null],
    ["ctrl+shift", null],
    ["", null],
    [" + ", null],
  ])("%j gives %j", (text, expected) => {
    expect(normalizeShortcutBinding(text)).toBe(expected);
  });
});

describe("getShortcutBindingFromEvent", () => {
  it.each([
    [press("k", { ctrlKey: true }), "Ctrl+K"],
    [press("k", { metaKey: true, ctrlKey: true }), "Cmd+Ctrl+K"],
    [press("K", { metaKey: true, shiftKey: true }), "Cmd+Shift+K"],
    [press(" ", { altKey: true }), "Alt+Space"],
    [press("F5"), "F5"],
    [press("Shift", { shiftKey: true }), null],
    [press("Control", { ctrlKey: true }), null],
    [press("Meta", { metaKey: true }), null],
  ])("%j records %j", (event, expected) => {
    expect(getShortcutBindingFromEvent(event)).toBe(expected);
  });
});

describe("matchesShortcutBinding", () => {
  it.each([
    ["CmdOrCtrl+K", press("k", { ctrlKey: true }), true],
    ["CmdOrCtrl+K", press("k", { metaKey: true }), true],
    ["CmdOrCtrl+K", press("k", { metaKey: true, ctrlKey: true }), true],
    ["CmdOrCtrl+K", press("k"), false],
    ["CmdOrCtrl+K", press("k", { ctrlKey: true, shiftKey: true }), false],
    ["CmdOrCtrl+K", press("k", { ctrlKey: true, altKey: true }), false],
    ["CmdOrCtrl+Ctrl+K", press("k", { metaKey: true }), false],
    ["Cmd+Ctrl+K", press("k", { metaKey: true, ctrlKey: true }), true],
    ["Cmd+Ctrl+K", press("k", { ctrlKey: true }), false],
    ["Cmd+Ctrl+K", press("k", { metaKey: true }), false],
    ["Ctrl+K", press("k", { ctrlKey: true, metaKey: true }), false],
    ["Ctrl+Shift+K", press("K", { ctrlKey: true, shiftKey: true }), true],
    ["CmdOrCtrl+,", press(",", { ctrlKey: true }), true],
    ["Alt+Space", press(" ", { altKey: true }), true],
    ["Ctrl+K", press("j", { ctrlKey: true }), false],
    ["ctrl+a+b", press("a", { ctrlKey: true }), false],
    ["", press("k"), false],
  ])("%j against %j is %j", (binding, event, expected) => {
    expect(matchesShortcutBinding(event, binding)).toBe(expected);
  });
});

describe("formatShortcutDisplay", () => {
  it.each([
    ["CmdOrCtrl+K", false, "Ctrl+K"],
    ["CmdOrCtrl+K", true, "⌘K"],
    ["Cmd+Ctrl+Alt+Shift+Space", true, "⌘⌃⌥⇧Space"],
    ["CmdOrCtrl+,", false, "Ctrl+,"],
    ["a+b", false, "a+b"],
    ["", false, ""],
  ])("%j (mac %j) shows %j", (binding, mac, expected) => {
    expect(formatShortcutDisplay(binding, mac)).toBe(expected);
  });
});

describe("the key handler's choice", () => {
  it("tests the definitions in order and lets the first match win", () => {
    const shortcuts = { ...buildDefaultShortcuts(), openDnsRules: "CmdOrCtrl+K" };
    expect(findMatchingShortcut(press("k", { ctrlKey: true }), shortcuts)).toBe("openCommandPalette");
    expect(findMatchingShortcut(press("r", { ctrlKey: true }), shortcuts)).toBe("openForwardRules");
    expect(findMatchingShortcut(press("r"), shortcuts)).toBeNull();
  });

  it("knows the presses a browser keeps for itself", () => {
    expect(isBrowserReservedBinding("ctrl+t")).toBe(true);
    expect(isBrowserReservedBinding("CmdOrCtrl+Shift+N")).toBe(true);
    expect(isBrowserReservedBinding("CmdOrCtrl+R")).toBe(false);
    expect(isBrowserReservedBinding("nonsense+a+b")).toBe(false);
  });
});

describe("bindingsCollide", () => {
  it.each([
    ["CmdOrCtrl+K", "Ctrl+K", false, true],
    ["CmdOrCtrl+K", "Ctrl+K", true, false],
    ["CmdOrCtrl+K", "Cmd+K", true, true],
    ["CmdOrCtrl+K", "Cmd+K", false, false],
    ["ctrl+shift+k", "Shift+CmdOrCtrl+K", false, true],
    ["CmdOrCtrl+K", "CmdOrCtrl+Shift+K", false, false],
    ["CmdOrCtrl+K", "ctrl+a+b", false, false],
  ])("%s and %s on macOS=%s: %s", (a, b, mac, expected) => expect(bindingsCollide(a, b, mac)).toBe(expected));
});
