import { Flex, Switch, Text, TextField } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { useI18n } from "../../i18n/I18nProvider";
import { COMMAND_TEST_PAGE_KEY, getPreferenceStore, SKIP_EXIT_CONFIRM_KEY } from "../../stores/preferenceStore";
import { useProxyStore } from "../../stores/proxyStore";
import { ConfirmDialog } from "../rules/components/ConfirmDialog";
import { MIB } from "./settingsOptions";
import { SettingsSection } from "./SettingsSection";

const FULL_CAPTURE_WARNING =
  "启用后将忽略大小阈值，超过阈值大小的请求 Body 或响应 Body 将被完整捕获。在大文件下载场景下，这可能会导致磁盘占用快速增长、性能下降或捕获敏感内容。";

/** The two thresholds in MB as the user typed them; undefined when they do not change anything. */
export function thresholdBytes(requestText: string, responseText: string): { error: string } | { request: number; response: number } {
  const request = Number(requestText.trim() || "0");
  const response = Number(responseText.trim() || "0");
  if (!(request > 0) || !(response > 0)) return { error: "阈值必须是大于 0 的数字(单位 MB)" };
  return { request: Math.round(request * MIB), response: Math.round(response * MIB) };
}

function BodyCaptureSection() {
  const requestBytes = useProxyStore((s) => s.requestBodyThresholdBytes);
  const responseBytes = useProxyStore((s) => s.responseBodyThresholdBytes);
  const fullCapture = useProxyStore((s) => s.captureFullBodyEnabled);
  const [requestText, setRequestText] = useState(String(requestBytes / MIB));
  const [responseText, setResponseText] = useState(String(responseBytes / MIB));
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => setRequestText(String(requestBytes / MIB)), [requestBytes]);
  useEffect(() => setResponseText(String(responseBytes / MIB)), [responseBytes]);

  const run = async (request: number, response: number, full: boolean) => {
    setSaving(true);
    try {
      await useProxyStore.getState().updateBodyCaptureStrategy(request, response, full);
    } finally {
      setSaving(false);
    }
  };

  const saveThresholds = async () => {
    if (saving) return;
    const bytes = thresholdBytes(requestText, responseText);
    if ("error" in bytes) {
      toast.error(bytes.error);
      setRequestText(String(requestBytes / MIB));
      setResponseText(String(responseBytes / MIB));
      return;
    }
    if (bytes.request === requestBytes && bytes.response === responseBytes) return;
    await run(bytes.request, bytes.response, fullCapture);
  };

  const field = (testId: string, title: string, note: string, value: string, setValue: (text: string) => void) => (
    <>
      <Text size="2" weight="medium">
        {title}
      </Text>
      <Text size="1" color="gray">
        {note}
      </Text>
      <TextField.Root
      type="number"
      step="1"
      min={1}
      max={1024}
      value={value}
      disabled={saving}
      data-testid={testId}
      onChange={(event) => setValue(event.target.value)}
      onBlur={() => void saveThresholds()}
      onKeyDown={(event) => event.key === "Enter" && void saveThresholds()}
      />
    </>
  );

  return (
    <SettingsSection title="Body 捕获策略" description="阈值单位为 MB,配置会持久化到代理配置文件。">
      {field(
        "request-threshold",
        "请求 Body 最大捕获大小 (MB)",
        "超过该大小的请求 Body 将仅记录 Headers 与元信息，不保存完整内容。",
        requestText,
        setRequestText,
      )}
      {field(
        "response-threshold",
        "响应 Body 最大捕获大小 (MB)",
        "超过该大小的响应 Body 将仅记录 Headers 与元信息，不保存完整内容。",
        responseText,
        setResponseText,
      )}
      <Flex gap="2" align="center" justify="between" mt="2">
        <Flex direction="column">
          <Text size="2" weight="medium">
            强制捕获完整 Body（高磁盘占用）
          </Text>
          <Text size="1" color="gray">
            启用后将忽略大小阈值，完整捕获请求 / 响应 Body。
          </Text>
        </Flex>
        <Switch
          checked={fullCapture}
          disabled={saving}
          data-testid="full-capture"
          onCheckedChange={(value) => (value ? setConfirming(true) : void run(requestBytes, responseBytes, false))}
        />
      </Flex>
      <ConfirmDialog
        request={
          confirming
            ? { title: "警告", text: FULL_CAPTURE_WARNING, confirmLabel: "确定", danger: true, onConfirm: () => void run(requestBytes, responseBytes, true) }
            : undefined
        }
        onClose={() => setConfirming(false)}
      />
    </SettingsSection>
  );
}

/** A switch stored as one boolean preference; it stays off until the stored value is read. */
function PreferenceSwitchSection(props: { preferenceKey: string; title: string; description: string; testId: string }) {
  const { preferenceKey } = props;
  const [on, setOn] = useState(false);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    void getPreferenceStore()
      .then(async (store) => setOn(store ? (await store.get<boolean>(preferenceKey)) === true : false))
      .catch((error: unknown) => console.error("读取设置失败:", preferenceKey, error))
      .finally(() => setLoaded(true));
  }, [preferenceKey]);
  const change = async (value: boolean) => {
    setOn(value);
    try {
      const store = await getPreferenceStore();
      if (!store) return;
      await store.set(preferenceKey, value);
      await store.save();
    } catch (error) {
      console.error("保存设置失败:", preferenceKey, error);
    }
  };
  return (
    <SettingsSection title={props.title} description={props.description}>
      <Switch checked={on} disabled={!loaded} data-testid={props.testId} onCheckedChange={(value) => void change(value)} />
    </SettingsSection>
  );
}

export function AdvancedTab() {
  const { t } = useI18n();
  return (
    <Flex direction="column" gap="3">
      <BodyCaptureSection />
      <PreferenceSwitchSection
        preferenceKey={SKIP_EXIT_CONFIRM_KEY}
        title={t("settings.advanced.exitConfirm.title")}
        description={t("settings.advanced.exitConfirm.description")}
        testId="skip-exit-confirm"
      />
      <PreferenceSwitchSection
        preferenceKey={COMMAND_TEST_PAGE_KEY}
        title={t("settings.advanced.commandTestPage.title")}
        description={t("settings.advanced.commandTestPage.description")}
        testId="command-test-page-switch"
      />
    </Flex>
  );
}
