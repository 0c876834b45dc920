import { Theme } from "@radix-ui/themes";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { currentLabel, emit, isDesktopShell, listen } from "../shell";
import { getPreferenceStore } from "../stores/preferenceStore";
import {
  FONT_SCALING,
  getFallbackAppearance,
  loadAppearance,
  readBackAppearance,
  writeAppearance,
  type Appearance,
} from "./appearance";
import { ThemeSwitcher } from "./themeSwitcher";

export const PREFERENCES_UPDATED_EVENT = "preferences:updated";

export interface PreferencesValue {
  appearance: Appearance;
  isLoading: boolean;
  isSaving: boolean;
  updateAppearance(partial: Partial<Appearance> | undefined): Promise<void>;
}

export const PreferencesContext = createContext<PreferencesValue>({
  appearance: getFallbackAppearance(),
  isLoading: false,
  isSaving: false,
  updateAppearance: async () => {},
});

export function PreferencesProvider({ children }: { children: ReactNode }) {
  const [appearance, setAppearance] = useState<Appearance>(() => getFallbackAppearance());
  const [isLoading, setIsLoading] = useState(true);
  const [isSaving, setIsSaving] = useState(false);
  const appearanceRef = useRef(appearance);
  appearanceRef.current = appearance;

  useEffect(() => {
    let cancelled = false;
    void (async () => {
      try {
        const store = await getPreferenceStore();
        if (!store) return;
        const loaded = await loadAppearance(store, appearanceRef.current);
        if (!cancelled) setAppearance(loaded);
      } catch (error) {
        console.error("Failed to load preferences:", error);
      } finally {
        if (!cancelled) setIsLoading(false);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  useEffect(() => {
    if (!isDesktopShell) return;
    const label = currentLabel();
    return listen<{ label?: string; data?: Partial<Appearance> }>(PREFERENCES_UPDATED_EVENT, ({ payload }) => {
      if (!payload || payload.label === label) return;
      console.log(`${label} Received preferences update from another window:`, payload.data);
      setAppearance((prev) => ({ ...prev, ...(payload.data ?? {}) }));
    });
  }, []);

  const updateAppearance = useCallback(async (partial: Partial<Appearance> | undefined) => {
    if (!partial || Object.keys(partial).length === 0) return;
    setIsSaving(true);
    setAppearance((prev) => ({ ...prev, ...partial }));
    try {
      const store = await getPreferenceStore();
      if (!store) return;
      try {
        await writeAppearance(store, partial);
        emit(PREFERENCES_UPDATED_EVENT, { label: currentLabel(), data: partial });
      } catch (error) {
        console.error("Failed to update appearance:", error);
        try {
          const stored = await readBackAppearance(store);
          setAppearance((prev) => ({ ...prev, ...stored }));
        } catch {
          // The record keeps what was merged; the next load corrects it.
        }
      }
    } finally {
      setIsSaving(false);
    }
  }, []);

  const value = useMemo(
    () => ({ appearance, isLoading, isSaving, updateAppearance }),
    [appearance, isLoading, isSaving, updateAppearance],
  );

  return (
    <PreferencesContext.Provider value={value}>
      <ThemeSwitcher>
        <Theme
          accentColor={appearance.accentColor as never}
          radius={appearance.radius}
          scaling={FONT_SCALING[appearance.fontSize] ?? "100%"}
          appearance={appearance.theme === "system" ? "inherit" : appearance.theme}
          hasBackground={false}
          style={{ height: "100%" }}
        >
          {children}
        </Theme>
      </ThemeSwitcher>
    </PreferencesContext.Provider>
  );
}

export function usePreferences(): PreferencesValue {
  return useContext(PreferencesContext);
}
