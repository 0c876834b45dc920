// Rule settings: import and export of the whole rules configuration.
import { Button, Flex, Heading, Text } from "@radix-ui/themes";
import { useEffect, useRef } from "react";
import { isDesktopShell } from "../../../shell";
import { useScopedToast } from "../../../toast/Toaster";
import { checkImportDocument } from "../model/importExport";
import { useRulesStore } from "../rulesStore";

export const EXPORT_FILE_NAME = "proxy_rules.json";

export function SettingsPage() {
  const toast = useScopedToast();
  const chooser = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!isDesktopShell) return;
    const store = useRulesStore.getState();
    void store.loadRules();
    void store.loadDnsConfigs();
    void store.loadRateLimits();
    void store.loadSettings();
  }, []);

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

  return (
    <Flex direction="column" gap="3" p="4" data-testid="rules-settings-page">
      <Heading size="3">导入导出</Heading>
      <Flex gap="2">
        <Button variant="soft" onClick={exportConfig} data-testid="rules-export">
          导出配置
        </Button>
        <Button variant="soft" onClick={() => chooser.current?.click()} data-testid="rules-import">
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
    </Flex>
  );
}
