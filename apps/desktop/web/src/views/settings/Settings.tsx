import { Box, Button, Flex, Heading, Select, Tabs, Text } from "@radix-ui/themes";
import { AutoUpdateChecker } from "../../components/AutoUpdateChecker";
import { useI18n } from "../../i18n/I18nProvider";
import { supportedLanguage } from "../../i18n/translations";
import type { FontSize, ThemeChoice } from "../../preferences/appearance";
import { usePreferences } from "../../preferences/PreferencesProvider";
import { useThemeSwitcher } from "../../preferences/themeSwitcher";

const THEMES: ThemeChoice[] = ["light", "dark", "system"];
const FONT_SIZES: FontSize[] = ["small", "medium", "large", "extra-large"];

function Section({ title, description, children }: { title: string; description?: string; children: React.ReactNode }) {
  return (
    <Flex direction="column" gap="2" className="app-small-card" p="3">
      <Heading size="3">{title}</Heading>
      {description && (
        <Text size="2" color="gray">
          {description}
        </Text>
      )}
      {children}
    </Flex>
  );
}

function AppearanceTab() {
  const { appearance, isLoading, updateAppearance } = usePreferences();
  const { t, setLanguage } = useI18n();
  const { setTheme } = useThemeSwitcher();
  if (isLoading) return <Text>Loading preferences...</Text>;
  return (
    <Flex direction="column" gap="3">
      <Section title={t("appearance.interfaceTheme.title")}>
        <Flex gap="2">
          {THEMES.map((theme) => (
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
              {t(`appearance.interfaceTheme.${theme}`)}
            </Button>
          ))}
        </Flex>
      </Section>
      <Section title={t("appearance.fontSize.title")} description={t("appearance.fontSize.description")}>
        <Flex gap="2">
          {FONT_SIZES.map((fontSize) => (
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
      </Section>
      <Section title={t("appearance.language.title")} description={t("appearance.language.description")}>
        <Select.Root value={appearance.language} onValueChange={(language) => setLanguage(language)}>
          <Select.Trigger data-testid="language-select" />
          <Select.Content>
            {supportedLanguage.map((language) => (
              <Select.Item key={language} value={language} data-testid={`language-${language}`}>
                {t(`language.${language}`)}
              </Select.Item>
            ))}
          </Select.Content>
        </Select.Root>
      </Section>
    </Flex>
  );
}

/** The settings window; its tabs are filled by the settings view. */
export function Settings() {
  const { t } = useI18n();
  return (
    <Flex direction="column" className="app-canvas" height="100%" data-testid="view-settings">
      <Tabs.Root defaultValue="general">
        <Tabs.List className="drag-region">
          <Tabs.Trigger value="general">{t("settings.tabs.general")}</Tabs.Trigger>
          <Tabs.Trigger value="appearance" data-testid="tab-appearance">
            {t("settings.tabs.appearance")}
          </Tabs.Trigger>
          <Tabs.Trigger value="shortcuts">{t("settings.tabs.shortcuts")}</Tabs.Trigger>
          <Tabs.Trigger value="advanced">{t("settings.tabs.advanced")}</Tabs.Trigger>
        </Tabs.List>
        <Box p="4">
          <Tabs.Content value="general">
            <AutoUpdateChecker />
          </Tabs.Content>
          <Tabs.Content value="appearance">
            <AppearanceTab />
          </Tabs.Content>
          <Tabs.Content value="shortcuts" />
          <Tabs.Content value="advanced" />
        </Box>
      </Tabs.Root>
    </Flex>
  );
}
