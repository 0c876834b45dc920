import { Box, Flex, Tabs } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import { platform } from "../../shell";
import { useProxyStore } from "../../stores/proxyStore";
import { WindowControls } from "../../windows/WindowControls";
import { AdvancedTab } from "./AdvancedTab";
import { AppearanceTab } from "./AppearanceTab";
import { GeneralTab } from "./GeneralTab";
import { ShortcutsTab } from "./ShortcutsTab";
import "./settings.css";

const TABS = ["general", "appearance", "shortcuts", "advanced"] as const;
type SettingsTab = (typeof TABS)[number];

/** The settings window: every change takes effect at once, there is nothing to save or cancel. */
export function Settings() {
  const { t } = useI18n();
  const [tab, setTab] = useState<SettingsTab>("general");
  const label = t(`settings.tabs.${tab}`);

  useEffect(() => {
    void useProxyStore.getState().getProxyConfig();
  }, []);
  useEffect(() => {
    document.title = label;
  }, [label]);

  return (
    <Flex direction="column" className="app-canvas" height="100%" data-testid="view-settings">
      <Tabs.Root value={tab} onValueChange={(value) => setTab(value as SettingsTab)}>
        <Flex className="drag-region" align="center">
          <Tabs.List style={{ flexGrow: 1 }}>
            {TABS.map((id) => (
              <Tabs.Trigger key={id} value={id} data-testid={`tab-${id}`}>
                {t(`settings.tabs.${id}`)}
              </Tabs.Trigger>
            ))}
          </Tabs.List>
          {platform() !== "macos" && <WindowControls showMaximize={false} />}
        </Flex>
        <Box p="4" style={{ overflow: "auto" }}>
          <Tabs.Content value="general">
            <GeneralTab />
          </Tabs.Content>
          <Tabs.Content value="appearance">
            <AppearanceTab />
          </Tabs.Content>
          <Tabs.Content value="shortcuts">
            <ShortcutsTab />
          </Tabs.Content>
          <Tabs.Content value="advanced">
            <AdvancedTab />
          </Tabs.Content>
        </Box>
      </Tabs.Root>
    </Flex>
  );
}
