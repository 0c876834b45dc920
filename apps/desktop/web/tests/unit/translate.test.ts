import { describe, expect, it } from "vitest";
import { detectLanguage, translate, translations } from "../../src/i18n/translations";

describe("translate", () => {
  const rows: [string, string, string, string][] = [
    ["the language's own text", "fr", "settings.tabs.appearance", "Apparence"],
    ["Chinese text", "zh", "appearance.interfaceTheme.system", "跟随系统"],
    ["unknown language falls back to English", "pt", "settings.tabs.general", "General"],
    ["a key missing everywhere is itself", "es", "settings.nothing.here", "settings.nothing.here"],
    ["a group is not a text", "en", "settings.tabs", "settings.tabs"],
    ["language names", "es", "language.zh", "中文"],
  ];
  it.each(rows)("%s", (_name, language, key, expected) => {
    expect(translate(language, key)).toBe(expected);
  });

  it("falls back to English where the language's table lacks the key", () => {
    const fr = translations.fr.appearance as Record<string, unknown>;
    const saved = fr.radius;
    delete fr.radius;
    try {
      expect(translate("fr", "appearance.radius.title")).toBe("Corner Radius");
    } finally {
      fr.radius = saved;
    }
  });

  it("has every English key in all four tables", () => {
    const keys = (tree: object, prefix = ""): string[] =>
      Object.entries(tree).flatMap(([k, v]) => (typeof v === "string" ? [prefix + k] : keys(v as object, `${prefix}${k}.`)));
    const english = keys(translations.en).sort();
    for (const language of ["zh", "es", "fr"] as const) expect(keys(translations[language]).sort()).toEqual(english);
  });
});

describe("detectLanguage", () => {
  it.each([
    ["fr-CA", "fr"],
    ["pt-BR", "en"],
    ["zh", "zh"],
    ["", "en"],
    [undefined, "en"],
  ] as const)("%s -> %s", (input, expected) => {
    expect(detectLanguage(input)).toBe(expected);
  });
});
