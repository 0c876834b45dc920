// The shortcut map of one window: read from the preference store, written back whole, and kept in
// step with the other windows through the "shortcuts:updated" broadcast.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  bindingsCollide,
  buildDefaultShortcuts,
  normalizeShortcutBinding,
  SHORTCUT_DEFAULTS,
  SHORTCUT_DEFINITIONS,
  SHORTCUT_STORAGE_PREFIX,
  SHORTCUTS_UPDATED_EVENT,
  type ShortcutDefinition,
  type ShortcutId,
  type ShortcutMap,
} from "../helpers/shortcuts";
import { currentLabel, emit, isDesktopShell, listen, platform, type KeyValueStore } from "../shell";
import { getPreferenceStore } from "./preferenceStore";

export type UpdateShortcutResult =
  | { status: "ok"; value: string }
  | { status: "error"; error: "invalid" }
  | { status: "error"; error: "conflict"; conflictId: ShortcutId };

export interface ShortcutPreferences {
  shortcuts: ShortcutMap;
  shortcutDefinitions: readonly ShortcutDefinition[];
  isLoading: boolean;
  updateShortcut(id: ShortcutId, binding: string): Promise<UpdateShortcutResult>;
  resetShortcut(id: ShortcutId): Promise<void>;
  resetAllShortcuts(): Promise<void>;
  findConflict(id: ShortcutId, binding: string): ShortcutId | undefined;
  defaultShortcuts: Readonly<ShortcutMap>;
}

interface ShortcutsUpdatedPayload {
  label: string;
  data: ShortcutMap;
}

/** The stored bindings over the defaults; a stored value that is no valid binding keeps the default. */
export async function loadShortcuts(store: KeyValueStore | null): Promise<ShortcutMap> {
  const map = buildDefaultShortcuts();
  if (!store) return map;
  for (const { id } of SHORTCUT_DEFINITIONS) {
    const stored = await store.get<unknown>(SHORTCUT_STORAGE_PREFIX + id);
    const binding = typeof stored === "string" ? normalizeShortcutBinding(stored) : null;
    if (binding) map[id] = binding;
  }
  return map;
}

export function useShortcutPreferences(
  openStore: () => Promise<KeyValueStore | null> = getPreferenceStore,
): ShortcutPreferences {
  const [shortcuts, setShortcuts] = useState<ShortcutMap>(buildDefaultShortcuts);
  const [isLoading, setLoading] = useState(true);
  const current = useRef(shortcuts);
  current.current = shortcuts;
  const storeOpener = useRef(openStore);

  useEffect(() => {
    let live = true;
    void (async () => {
      let map = buildDefaultShortcuts();
      try {
        map = await loadShortcuts(await storeOpener.current());
      } catch (error) {
        console.error("Failed to load shortcuts:", error);
      }
      if (!live) return;
      setShortcuts(map);
      setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!isDesktopShell) return;
    const own = currentLabel();
    return listen<ShortcutsUpdatedPayload>(SHORTCUTS_UPDATED_EVENT, ({ payload }) => {
      if (payload && payload.label !== own && payload.data) setShortcuts({ ...buildDefaultShortcuts(), ...payload.data });
    });
  }, []);

  const persist = useCallback(async (map: ShortcutMap) => {
    setShortcuts(map);
    current.current = map;
    try {
      const store = await storeOpener.current();
      if (store) {
        for (const { id } of SHORTCUT_DEFINITIONS) await store.set(SHORTCUT_STORAGE_PREFIX + id, map[id]);
        await store.save();
      }
      if (isDesktopShell) await emit(SHORTCUTS_UPDATED_EVENT, { label: currentLabel(), data: map });
    } catch (error) {
      console.error("Failed to persist shortcuts:", error);
      throw error;
    }
  }, []);

  const findConflict = useCallback((id: ShortcutId, binding: string) => {
    const canonical = normalizeShortcutBinding(binding);
    if (!canonical) return undefined;
    // Compared as the keys pressed here: a stored "CmdOrCtrl+K" and a recorded "Ctrl+K" are one press off macOS.
    const mac = platform() === "macos";
    return SHORTCUT_DEFINITIONS.find(
      (definition) => definition.id !== id && bindingsCollide(current.current[definition.id], canonical, mac),
    )?.id;
  }, []);

  const updateShortcut = useCallback(
    async (id: ShortcutId, binding: string): Promise<UpdateShortcutResult> => {
      const canonical = normalizeShortcutBinding(binding);
      if (!canonical) return { status: "error", error: "invalid" };
      const conflictId = findConflict(id, canonical);
      if (conflictId) return { status: "error", error: "conflict", conflictId };
      await persist({ ...current.current, [id]: canonical });
      return { status: "ok", value: canonical };
    },
    [findConflict, persist],
  );

  const resetShortcut = useCallback(
    (id: ShortcutId) => persist({ ...current.current, [id]: SHORTCUT_DEFAULTS[id] }),
    [persist],
  );
  const resetAllShortcuts = useCallback(() => persist(buildDefaultShortcuts()), [persist]);

  return {
    shortcuts,
    shortcutDefinitions: SHORTCUT_DEFINITIONS,
    isLoading,
    updateShortcut,
    resetShortcut,
    resetAllShortcuts,
    findConflict,
    defaultShortcuts: SHORTCUT_DEFAULTS,
  };
}
