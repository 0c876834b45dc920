// HTTPS interception: the root certificate's status, its installation and how to trust it here.
import { Button, Flex, Text } from "@radix-ui/themes";
import { useCallback, useEffect, useState } from "react";
import { toast } from "sonner";
import { commands } from "../../bindings/commands";
import { openUrl, platform } from "../../shell";
import { useToolbarDialogs } from "../../stores/toolbarDialogs";
import { RootCADownloadDialog } from "../toolbar/RootCADownloadDialog";
import { certificateState, type CertificateState } from "./settingsOptions";

const STATUS_TEXT: Record<CertificateState, string> = {
  trusted: "已信任",
  installed: "已安装(未信任)",
  "not-installed": "未安装",
};

// Where the trust store takes the root on Debian; the root itself lives in ~/.kestrow/certs.
const LINUX_ROOT_FILE = "~/.kestrow/certs/root_ca.crt";
const LINUX_STORE_FILE = "/usr/local/share/ca-certificates/kestrow-root-ca.crt";

const INSTRUCTIONS: Record<"macos" | "windows" | "linux", string[]> = {
  macos: [
    '1. 点击下方的"安装根证书"按钮',
    '2. 在弹出的对话框中点击"添加"将证书导入钥匙串',
    '3. 打开"钥匙串访问"应用（可通过 Spotlight 搜索）',
    '4. 在"系统"钥匙串中找到 Kestrow CA 证书',
    '5. 双击证书，展开"信任"部分',
    '6. 将"使用此证书时"设置为"始终信任"',
    "7. 关闭窗口并输入系统密码确认",
  ],
  windows: [
    '1. 点击下方的"安装根证书"按钮',
    '2. 在弹出的安全提示中点击"是"',
    "3. 证书将自动安装到当前用户的受信任根证书存储",
    "4. 如需验证，打开证书管理器查看",
  ],
  linux: [
    '1. 点击下方的"安装根证书"按钮获取证书路径',
    "2. 执行以下命令安装到系统：",
    `sudo cp ${LINUX_ROOT_FILE} ${LINUX_STORE_FILE}\nsudo update-ca-certificates`,
    "3. 重新启动浏览器使更改生效",
  ],
};

function currentPlatform(): "macos" | "windows" | "linux" {
  const os = platform();
  return os === "macos" || os === "windows" ? os : "linux";
}

export function CertificateSection() {
  const [state, setState] = useState<CertificateState>("not-installed");
  const [checking, setChecking] = useState(false);
  const [expanded, setExpanded] = useState(false);
  // What the native side answered the last installation with: on Linux it names the root's path
  // and the commands that trust it.
  const [installAnswer, setInstallAnswer] = useState<string>();
  const rootCaOpen = useToolbarDialogs((s) => s.rootCaOpen);
  const setRootCaOpen = useToolbarDialogs((s) => s.setRootCaOpen);
  const os = currentPlatform();

  const check = useCallback(async () => {
    setChecking(true);
    try {
      const result = await commands.checkRootCaStatus(null);
      if (result.status === "ok") setState(certificateState(result.data));
      else toast.error(result.error || "获取证书状态失败");
    } catch (error) {
      console.error("获取证书状态失败:", error);
      toast.error("获取证书状态失败");
    } finally {
      setChecking(false);
    }
  }, []);

  useEffect(() => {
    void check();
  }, [check]);

  const install = async () => {
    try {
      const result = await commands.installRootCa();
      if (result.status === "ok") {
        toast.success("根证书已安装");
        void check();
        return;
      }
      setInstallAnswer(result.error || undefined);
      setExpanded(true);
      toast.error(result.error || "安装证书失败");
    } catch (error) {
      console.error("安装证书失败:", error);
      toast.error("安装证书失败");
    }
  };

  const openCertificateManager = async () => {
    setExpanded(true);
    if (os === "windows") return toast.info("请按 Win+R 运行 certmgr.msc 打开证书管理器");
    if (os === "linux") return toast.info(`证书路径: ${LINUX_STORE_FILE}`);
    try {
      await openUrl("file:///Applications/Utilities/Keychain Access.app");
      toast.info("请在钥匙串访问中手动信任证书");
    } catch {
      toast.info("请手动打开 钥匙串访问 应用");
    }
  };

  return (
    <Flex direction="column" gap="2" className="app-small-card" p="3" data-testid="certificate-section">
      <Text weight="bold">HTTPS抓包</Text>
      <Text size="2" color="gray">
        HTTPS 抓包需要安装并信任 Kestrow 的根证书
      </Text>
      <Flex align="center" gap="3">
        <img src="./favicon.svg" width={32} height={32} alt="" />
        <Flex direction="column" flexGrow="1">
          <Text weight="medium">Kestrow Root CA</Text>
          <Text size="2" data-testid="certificate-status" data-state={state}>
            {STATUS_TEXT[state]}
          </Text>
        </Flex>
        {state === "not-installed" && (
          <Button size="1" data-testid="install-root-ca" onClick={() => void install()}>
            安装根证书
          </Button>
        )}
        {state === "installed" && (
          <Button
            size="1"
            onClick={() => {
              setExpanded(true);
              toast.info("请在钥匙串中将证书设置为信任");
            }}
          >
            去信任根证书
          </Button>
        )}
        <Button size="1" variant="soft" disabled={checking} data-testid="refresh-certificate" onClick={() => void check()}>
          {checking ? "检测中..." : "刷新状态"}
        </Button>
        <Button size="1" variant="ghost" data-testid="certificate-help-toggle" onClick={() => setExpanded(!expanded)}>
          {expanded ? "收起" : "更多"}
        </Button>
      </Flex>
      {expanded && (
        <Flex direction="column" gap="2" data-testid="certificate-help">
          {state !== "trusted" && (
            <>
              <Text weight="medium">如何安装和信任根证书？</Text>
              {INSTRUCTIONS[os].map((line) => (
                <Text key={line} size="2" as="div" style={{ whiteSpace: "pre-wrap" }}>
                  {line}
                </Text>
              ))}
              {installAnswer && (
                <Text size="2" color="amber" as="div" data-testid="certificate-install-answer" style={{ whiteSpace: "pre-wrap" }}>
                  {installAnswer}
                </Text>
              )}
            </>
          )}
          <Flex gap="2">
            <Button size="1" variant="soft" onClick={() => void openCertificateManager()}>
              {os === "macos" ? "打开钥匙串访问" : "打开证书管理器"}
            </Button>
            <Button size="1" variant="soft" onClick={() => setRootCaOpen(true)}>
              下载根证书（二维码）
            </Button>
          </Flex>
        </Flex>
      )}
      <RootCADownloadDialog open={rootCaOpen} onOpenChange={setRootCaOpen} />
    </Flex>
  );
}
