// Rule settings: the logging switch, import and export of the whole rules configuration, its
// preview and statistics.
import { Button, Card, Code, Flex, Grid, Heading, Switch, Text } from "@radix-ui/themes";
import { useRef } from "react";
import { writeClipboardText } from "../../../shell";
import { useScopedToast } from "../../../toast/Toaster";
import { configPreview, configStatistics, withoutPasswords } from "../model/configPreview";
import { checkImportDocument } from "../model/importExport";
import { useRulesStore } from "../rulesStore";
import { LoadFailed, usePageLoad } from "./usePageLoad";
import { useSuccessText } from "./useSuccessText";

export const EXPORT_FILE_NAME = "proxy_rules.json";

export function SettingsPage() {
  const toast = useScopedToast();
  const chooser = useRef<HTMLInputElement>(null);
  const enableLogging = useRulesStore((state) => state.settings.enableLogging);
  // The preview follows every part of the store it shows.
  const snapshot = useRulesStore((state) => state);
  const config = snapshot.exportConfig();
  const [copied, showCopied] = useSuccessText();

  const page = usePageLoad(async () => {
    const store = useRulesStore.getState();
    await store.loadRules();
    const loaded = await Promise.all([store.loadDnsConfigs(), store.loadRateLimits(), store.loadSettings()]);
    return loaded.every(Boolean);
  });

  const exportConfig = () => {
    const text = JSON.stringify(useRulesStore.getState().exportConfig(), null, 2);
    const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = EXPORT_FILE_NAME;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
    toast.success("配置已导出");
  };

  const importFile = async (file: File) => {
    // The whole file is read and checked before anything is sent: a bad file changes nothing.
    const checked = checkImportDocument(await file.text());
    if (!checked.ok) {
      toast.error("导入失败", { description: checked.message });
      return;
    }
    if (await useRulesStore.getState().importConfig(checked.document)) {
      toast.success("配置已导入", { description: `已导入 ${checked.document.rules.length} 条规则` });
    }
  };

  const copyConfig = async () => {
    try {
      await writeClipboardText(JSON.stringify(withoutPasswords(useRulesStore.getState().exportConfig()), null, 2));
      showCopied("已复制");
      toast.success("已复制到剪贴板");
    } catch (error) {
      console.error("复制失败", error);
      toast.error("复制失败");
    }
  };

  const stats = configStatistics(config);
  return (
    <Flex direction="column" gap="3" p="4" data-testid="rules-settings-page" style={{ overflow: "auto", height: "100%" }}>
      {page.status === "failed" && <LoadFailed text="加载规则设置失败" onRetry={page.retry} />}
      <Heading size="3">常规设置</Heading>
      <Card>
        <Flex justify="between" align="center">
          <Flex direction="column">
            <Text weight="bold" size="2">启用日志记录</Text>
            <Text size="1" color="gray">记录规则匹配和动作执行过程</Text>
          </Flex>
          <Switch
            checked={enableLogging}
            disabled={!page.loaded}
            onCheckedChange={(on) => void useRulesStore.getState().setEnableLogging(on)}
            data-testid="rules-enable-logging"
          />
        </Flex>
      </Card>
      <Heading size="3">导入导出</Heading>
      <Flex gap="2">
        <Button variant="soft" disabled={!page.loaded} onClick={exportConfig} data-testid="rules-export">
          导出配置
        </Button>
        <Button variant="soft" disabled={!page.loaded} onClick={() => chooser.current?.click()} data-testid="rules-import">
          导入配置
        </Button>
        <input
          ref={chooser}
          type="file"
          accept=".json"
          hidden
          data-testid="rules-import-file"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            if (file) void importFile(file);
          }}
        />
      </Flex>
      <Text size="1" color="gray">
        {EXPORT_FILE_NAME}
      </Text>
      <Flex justify="between" align="center">
        <Heading size="3">配置预览</Heading>
        <Button size="1" variant="soft" disabled={!page.loaded} onClick={() => void copyConfig()} data-testid="rules-preview-copy">
          {copied || "复制"}
        </Button>
      </Flex>
      <Code asChild size="1" variant="ghost">
        <pre data-testid="rules-preview" style={{ maxHeight: 240, overflow: "auto", margin: 0 }}>
          {JSON.stringify(configPreview(config), null, 2)}
        </pre>
      </Code>
      <Heading size="3">配置统计</Heading>
      <Grid columns="4" gap="2">
        {[
          ["规则总数", stats.rules],
          ["已启用", stats.enabled],
          ["DNS 环境", stats.environments],
          ["动作总数", stats.actions],
        ].map(([label, value]) => (
          <Card key={label}>
            <Text size="1" color="gray">{label}</Text>
            <Heading size="5">{value}</Heading>
          </Card>
        ))}
      </Grid>
    </Flex>
  );
}
