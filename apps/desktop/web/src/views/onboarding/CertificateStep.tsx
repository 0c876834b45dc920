import { Button, Code, Flex, Heading, Text } from "@radix-ui/themes";
import { useCallback, useEffect, useState } from "react";
import { commands } from "../../bindings/commands";
import type { CertificateStatus } from "../../bindings/generated";
import { openUrl, platform } from "../../shell";
import { getCertificateStatusMeta } from "./onboardingModel";

const NOT_TRUSTED_HINT = "根证书已安装，但系统尚未确认信任，请在系统证书设置中完成信任后点击重新检查。";

// On Linux the system store takes the root only from an administrator (see the README).
const LINUX_TRUST_COMMANDS =
  "sudo cp ~/.kestrow/certs/root_ca.crt /usr/local/share/ca-certificates/kestrow-root-ca.crt\nsudo update-ca-certificates";

function systemSettingsLabel(): string {
  switch (platform()) {
    case "macos":
      return "打开钥匙串访问";
    case "windows":
      return "打开证书管理说明";
    case "linux":
      return "查看系统信任说明";
    default:
      return "查看系统证书设置";
  }
}

export function CertificateStep({ onNext }: { onNext(): void }) {
  const [status, setStatus] = useState<CertificateStatus>();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string>();
  const [hint, setHint] = useState<string>();
  const meta = getCertificateStatusMeta(status);
  const trusted = !!status?.trusted;

  // After a failed installation the check keeps its error: that text says what to do instead.
  const check = useCallback(async (keepError = false): Promise<CertificateStatus | undefined> => {
    setBusy(true);
    if (!keepError) setError(undefined);
    try {
      const result = await commands.checkRootCaStatus(null);
      if (result.status !== "ok") {
        setError(result.error || "读取根证书状态失败");
        return undefined;
      }
      setStatus(result.data);
      return result.data;
    } catch {
      setError("读取根证书状态失败");
      return undefined;
    } finally {
      setBusy(false);
    }
  }, []);

  useEffect(() => {
    void check();
  }, [check]);

  const install = async () => {
    setBusy(true);
    setError(undefined);
    setHint(undefined);
    let failed = false;
    try {
      const result = await commands.installRootCa();
      if (result.status !== "ok") {
        failed = true;
        setError(result.error || "安装根证书失败");
      }
    } catch {
      failed = true;
      setError("安装根证书失败");
    } finally {
      setBusy(false);
    }
    const next = await check(failed);
    if (next?.installed && !next.trusted) setHint(NOT_TRUSTED_HINT);
  };

  const openSystemSettings = async () => {
    const os = platform();
    if (os === "windows") return setHint("请按 Win+R 运行 certmgr.msc，并将 Kestrow CA 加入受信任根证书。");
    if (os === "linux") return setHint("请把证书加入系统 CA 存储后执行 update-ca-certificates，再返回重新检查。");
    try {
      await openUrl("file:///Applications/Utilities/Keychain Access.app");
    } catch {
      setError("打开系统证书设置失败");
    }
  };

  return (
    <Flex direction="column" gap="3" data-testid="onboarding-step-1">
      <Heading size="5">安装并信任根证书</Heading>
      <Text color="gray">Kestrow 需要本机根证书才能解密 HTTPS 流量。证书只保存在你的设备上，不会上传。</Text>
      <ol className="onboarding-list">
        <li>点击“安装根证书”，按系统提示把 Kestrow CA 导入系统。</li>
        <li>在系统证书设置里找到 Kestrow CA，并将它设置为受信任。</li>
        <li>回到这里点击“重新检查”，确认状态变成已信任。</li>
      </ol>
      {platform() === "linux" && !trusted && (
        <Flex direction="column" gap="1" data-testid="onboarding-linux-steps">
          <Text size="2">在 Linux 上，以管理员身份把根证书加入系统信任存储：</Text>
          <Code size="2" style={{ whiteSpace: "pre-wrap" }}>
            {LINUX_TRUST_COMMANDS}
          </Code>
        </Flex>
      )}
      <Flex align="center" gap="2">
        <span className="onboarding-dot" data-tone={meta.tone} />
        <Text data-testid="onboarding-certificate-status" data-trusted={trusted}>
          {meta.text}
        </Text>
      </Flex>
      {hint && (
        <Text size="2" color="amber" data-testid="onboarding-hint">
          {hint}
        </Text>
      )}
      {error && (
        <Text size="2" color="red" data-testid="onboarding-error" style={{ whiteSpace: "pre-wrap" }}>
          {error}
        </Text>
      )}
      <Flex gap="2" wrap="wrap">
        <Button disabled={busy} data-testid="onboarding-install" onClick={() => void install()}>
          {busy ? "处理中..." : trusted ? "已信任" : "安装根证书"}
        </Button>
        {status?.installed && !trusted && (
          <Button variant="soft" onClick={() => void openSystemSettings()}>
            {systemSettingsLabel()}
          </Button>
        )}
        <Button variant="soft" disabled={busy} data-testid="onboarding-recheck" onClick={() => void check()}>
          重新检查
        </Button>
        <Button disabled={!trusted} data-testid="onboarding-next" onClick={onNext}>
          下一步
        </Button>
      </Flex>
    </Flex>
  );
}
