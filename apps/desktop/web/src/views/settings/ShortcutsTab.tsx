import { Badge, Button, Flex, Text } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import {
  formatShortcutDisplay,
  getShortcutBindingFromEvent,
  isBrowserReservedBinding,
  type ShortcutId,
} from "../../helpers/shortcuts";
import { useI18n } from "../../i18n/I18nProvider";
import { platform } from "../../shell";
import { useShortcutPreferences, type ShortcutPreferences } from "../../stores/shortcutPreferences";
import { SettingsSection } from "./SettingsSection";

/** While a row records, every key press of the window is caught first and swallowed. */
function useRecorder(preferences: ShortcutPreferences, conflictText: string) {
  const [recording, setRecording] = useState<ShortcutId | undefined>();
  useEffect(() => {
    if (!recording) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === "Escape") return setRecording(undefined);
      const binding = getShortcutBindingFromEvent(event);
      if (!binding) return;
      preferences
        .updateShortcut(recording, binding)
        .then((result) => (result.status === "ok" ? setRecording(undefined) : toast.error(conflictText)))
        .catch((error: unknown) => {
          console.error("保存快捷键失败:", error);
          toast.error(conflictText);
        });
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording, preferences, conflictText]);
  return { recording, setRecording };
}

export function ShortcutsTab({ preferences }: { preferences?: ShortcutPreferences }) {
  const own = useShortcutPreferences();
  const shortcutPreferences = preferences ?? own;
  const { t } = useI18n();
  const { recording, setRecording } = useRecorder(shortcutPreferences, t("settings.shortcuts.messages.conflict"));
  const mac = platform() === "macos";
  if (shortcutPreferences.isLoading) return <Text>Loading shortcuts...</Text>;
  const { shortcuts, shortcutDefinitions, resetShortcut, resetAllShortcuts } = shortcutPreferences;
  const report = (promise: Promise<void>) =>
    void promise.catch((error: unknown) => {
      console.error("保存快捷键失败:", error);
      toast.error(t("settings.shortcuts.messages.conflict"));
    });

  return (
    <Flex direction="column" gap="3" data-testid="shortcuts-tab">
      <SettingsSection title={t("settings.shortcuts.summaryTitle")} description={t("settings.shortcuts.scope")}>
        <Button variant="soft" data-testid="shortcuts-reset-all" onClick={() => report(resetAllShortcuts())}>
          {t("settings.shortcuts.resetAll")}
        </Button>
      </SettingsSection>
      {recording && (
        <SettingsSection title={t("settings.shortcuts.recording")} description={t("settings.shortcuts.recordingHint")} testId="shortcut-recording">
          {null}
        </SettingsSection>
      )}
      <SettingsSection title={t("settings.shortcuts.listTitle")}>
        {shortcutDefinitions.map((definition) => {
          const binding = shortcuts[definition.id];
          const isRecording = recording === definition.id;
          return (
            <Flex key={definition.id} align="center" gap="3" data-testid={`shortcut-row-${definition.id}`}>
              <Flex direction="column" flexGrow="1">
                <Text size="2">{t(definition.labelKey)}</Text>
                <Text size="1" color="gray">
                  {t("settings.shortcuts.defaultValue")}
                  {formatShortcutDisplay(definition.defaultBinding, mac)}
                </Text>
                {isBrowserReservedBinding(binding) && (
                  <Text size="1" color="amber" data-testid="shortcut-browser-reserved">
                    {t("settings.shortcuts.browserReserved")}
                  </Text>
                )}
              </Flex>
              <Badge size="2" data-testid="shortcut-binding">
                {isRecording ? t("settings.shortcuts.recording") : formatShortcutDisplay(binding, mac)}
              </Badge>
              <Button
                size="1"
                variant="soft"
                data-testid="shortcut-record"
                onClick={() => setRecording(isRecording ? undefined : definition.id)}
              >
                {isRecording ? t("settings.shortcuts.cancel") : t("settings.shortcuts.record")}
              </Button>
              <Button size="1" variant="ghost" data-testid="shortcut-reset" onClick={() => report(resetShortcut(definition.id))}>
                {t("settings.shortcuts.reset")}
              </Button>
            </Flex>
          );
        })}
      </SettingsSection>
    </Flex>
  );
}
