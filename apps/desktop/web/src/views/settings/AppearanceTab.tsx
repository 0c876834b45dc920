import { Button, Flex, Select, Text, Tooltip } from "@radix-ui/themes";
import { useI18n } from "../../i18n/I18nProvider";
import { usePreferences } from "../../preferences/PreferencesProvider";
import { useThemeSwitcher } from "../../preferences/themeSwitcher";
import { ACCENT_PRESETS, FONT_OPTIONS, LANGUAGE_OPTIONS, RADIUS_OPTIONS, THEME_OPTIONS } from "./settingsOptions";
import { SettingsSection } from "./SettingsSection";

export function AppearanceTab() {
  const { appearance, isLoading, updateAppearance } = usePreferences();
  const { t, setLanguage } = useI18n();
  const { setTheme } = useThemeSwitcher();
  if (isLoading) return <Text>Loading preferences...</Text>;
  const flag = LANGUAGE_OPTIONS.find((option) => option.value === appearance.language)?.flag ?? "🌐";

  return (
    <Flex direction="column" gap="3">
      <SettingsSection title={t("appearance.themeColor.title")} description={t("appearance.themeColor.description")}>
        <Flex gap="2" wrap="wrap">
          {ACCENT_PRESETS.map(({ value, label }) => (
            <Tooltip key={value} content={label}>
              <button
                type="button"
                aria-label={label}
                aria-pressed={appearance.accentColor === value}
                className="accent-swatch"
                data-testid={`accent-${value}`}
                style={{ background: `var(--${value}-9)` }}
                onClick={() => value !== appearance.accentColor && void updateAppearance({ accentColor: value })}
              />
            </Tooltip>
          ))}
        </Flex>
      </SettingsSection>
      <SettingsSection title={t("appearance.interfaceTheme.title")}>
        <Flex gap="2">
          {THEME_OPTIONS.map((theme) => (
            <Button
              key={theme}
              data-testid={`theme-${theme}`}
              variant={appearance.theme === theme ? "solid" : "soft"}
              onClick={() => {
                if (theme === appearance.theme) return;
                setTheme(theme);
                void updateAppearance({ theme });
              }}
            >
              {appearance.theme === theme ? "✓ " : ""}
              {t(`appearance.interfaceTheme.${theme}`)}
            </Button>
          ))}
        </Flex>
      </SettingsSection>
      <SettingsSection title={t("appearance.fontSize.title")} description={t("appearance.fontSize.description")}>
        <Flex gap="2">
          {FONT_OPTIONS.map((fontSize) => (
            <Button
              key={fontSize}
              data-testid={`font-${fontSize}`}
              variant={appearance.fontSize === fontSize ? "solid" : "soft"}
              onClick={() => fontSize !== appearance.fontSize && void updateAppearance({ fontSize })}
            >
              Aa
            </Button>
          ))}
        </Flex>
      </SettingsSection>
      <SettingsSection title={t("appearance.radius.title")} description={t("appearance.radius.description")}>
        <Flex gap="2">
          {RADIUS_OPTIONS.map((radius) => (
            <Button
              key={radius}
              data-testid={`radius-${radius}`}
              variant={appearance.radius === radius ? "solid" : "soft"}
              onClick={() => radius !== appearance.radius && void updateAppearance({ radius })}
            >
              {radius}
            </Button>
          ))}
        </Flex>
      </SettingsSection>
      <SettingsSection title={t("appearance.language.title")} description={t("appearance.language.description")}>
        <Flex gap="2" align="center">
          <Select.Root value={appearance.language} onValueChange={(language) => setLanguage(language)}>
            <Select.Trigger data-testid="language-select" />
            <Select.Content>
              {LANGUAGE_OPTIONS.map((option) => (
                <Select.Item key={option.value} value={option.value} data-testid={`language-${option.value}`}>
                  {t(option.labelKey)}
                </Select.Item>
              ))}
            </Select.Content>
          </Select.Root>
          <Text size="4">{flag}</Text>
        </Flex>
      </SettingsSection>
    </Flex>
  );
}
