import { Flex, Switch, Text, TextField } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { AutoUpdateChecker } from "../../components/AutoUpdateChecker";
import { usePortField } from "../../stores/proxyPort";
import { useProxyStore } from "../../stores/proxyStore";
import { CertificateSection } from "./CertificateSection";
import { SettingsSection } from "./SettingsSection";

/** Loads the configuration now and whenever this window gains focus (the toolbar may have changed it). */
function useConfigOnFocus() {
  useEffect(() => {
    const load = () =>
      void useProxyStore
        .getState()
        .getProxyConfig()
        .then((config) => config ?? toast.error("加载配置失败"));
    load();
    window.addEventListener("focus", load);
    return () => window.removeEventListener("focus", load);
  }, []);
}

function PortSection() {
  const hasConfig = useProxyStore((s) => s.proxyConfig !== undefined);
  const field = usePortField({
    exceptionText: (error) => (error instanceof Error && error.message) || "保存代理端口失败",
  });
  return (
    <SettingsSection title="代理端口" description="设置代理服务器监听的端口号">
      <Flex gap="2" align="center">
        <TextField.Root
          type="number"
          min={1}
          max={65535}
          placeholder="8800"
          value={field.text}
          disabled={field.saving || !hasConfig}
          data-testid="settings-port"
          onChange={(event) => field.setText(event.target.value)}
          onBlur={() => void field.save()}
          onKeyDown={(event) => event.key === "Enter" && void field.save()}
        />
        {field.saving && <Text size="2">保存中...</Text>}
      </Flex>
    </SettingsSection>
  );
}

function ListenScopeSection() {
  const localOnly = useProxyStore((s) => s.listenLocalOnly);
  const hasConfig = useProxyStore((s) => s.proxyConfig !== undefined);
  const [updating, setUpdating] = useState(false);
  const change = async (value: boolean) => {
    if (value === localOnly) return;
    setUpdating(true);
    try {
      await useProxyStore.getState().setListenLocalOnly(value);
    } finally {
      setUpdating(false);
    }
  };
  return (
    <SettingsSection title="仅在本机上监听" description="启用后代理服务器仅监听本地地址 127.0.0.1">
      <Flex gap="2" align="center">
        <Switch
          checked={localOnly}
          disabled={updating || !hasConfig}
          data-testid="settings-local-only"
          onCheckedChange={(value) => void change(value)}
        />
        {updating && <Text size="2">更新中...</Text>}
      </Flex>
    </SettingsSection>
  );
}

export function GeneralTab() {
  useConfigOnFocus();
  return (
    <Flex direction="column" gap="3">
      <PortSection />
      <ListenScopeSection />
      <CertificateSection />
      <AutoUpdateChecker />
    </Flex>
  );
}
