import { Button, Flex, Select, Text, Tooltip } from "@radix-ui/themes";
import { useI18n } from "../../i18n/I18nProvider";
import { usePreferences } from "../../preferences/PreferencesProvider";
import { useThemeSwitcher } from "../../preferences/themeSwitcher";
import { ACCENT_PRESETS, FONT_OPTIONS, LANGUAGE_OPTIONS, RADIUS_OPTIONS, THEME_OPTIONS } from "./settingsOptions";
import { SettingsSection } from "./SettingsSection";

/** One button per option, the current one solid; choosing another calls `onChoose`. */
function OptionButtons<T extends string>({
  options,
  current,
  testIdPrefix,
  label,
  onChoose,
}: {
  options: readonly T[];
  current: T;
  testIdPrefix: string;
  label(option: T): string;
  onChoose(option: T): void;
}) {
  return (
    <Flex gap="2">
      {options.map((option) => (
        <Button
          key={option}
          data-testid={`${testIdPrefix}-${option}`}
          variant={current === option ? "solid" : "soft"}
          onClick={() => option !== current && onChoose(option)}
        >
          {label(option)}
        </Button>
      ))}
    </Flex>
  );
}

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
        <OptionButtons
          options={THEME_OPTIONS}
          current={appearance.theme}
          testIdPrefix="theme"
          label={(theme) => `${appearance.theme === theme ? "✓ " : ""}${t(`appearance.interfaceTheme.${theme}`)}`}
          onChoose={(theme) => {
            setTheme(theme);
            void updateAppearance({ theme });
          }}
        />
      </SettingsSection>
      <SettingsSection title={t("appearance.fontSize.title")} description={t("appearance.fontSize.description")}>
        <OptionButtons
          options={FONT_OPTIONS}
          current={appearance.fontSize}
          testIdPrefix="font"
          label={() => "Aa"}
          onChoose={(fontSize) => void updateAppearance({ fontSize })}
        />
      </SettingsSection>
      <SettingsSection title={t("appearance.radius.title")} description={t("appearance.radius.description")}>
        <OptionButtons
          options={RADIUS_OPTIONS}
          current={appearance.radius}
          testIdPrefix="radius"
          label={(radius) => radius}
          onChoose={(radius) => void updateAppearance({ radius })}
        />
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
