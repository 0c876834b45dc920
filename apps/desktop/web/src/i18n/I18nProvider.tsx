import { createContext, useCallback, useContext, useEffect, useMemo, type ReactNode } from "react";
import { usePreferences } from "../preferences/PreferencesProvider";
import { translate } from "./translations";

export interface I18nValue {
  language: string;
  t(key: string): string;
  setLanguage(language: string): void;
}

export const I18nContext = createContext<I18nValue>({
  language: "en",
  t: (key) => translate("en", key),
  setLanguage: () => {},
});

export function I18nProvider({ children }: { children: ReactNode }) {
  const { appearance, updateAppearance } = usePreferences();
  const language = appearance.language || "en";

  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);

  const t = useCallback((key: string) => translate(language, key), [language]);
  const setLanguage = useCallback(
    (next: string) => {
      if (next !== language) void updateAppearance({ language: next });
    },
    [language, updateAppearance],
  );
  const value = useMemo(() => ({ language, t, setLanguage }), [language, t, setLanguage]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
