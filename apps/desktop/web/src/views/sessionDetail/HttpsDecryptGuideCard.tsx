// Shown in place of the response of a CONNECT tunnel that was relayed without interception: why,
// and how to have the next request decrypted.
import { MobileIcon } from "@radix-ui/react-icons";
import { Badge, Button } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { commands } from "../../bindings/commands";
import type { ProxyConfig } from "../../bindings/generated";
import { useProxyStore } from "../../stores/proxyStore";
import { buildConnectDoc, ConnectDocDialog, type ConnectDoc } from "../connect";
import { buildProxyConfig } from "../connect/connectOptions";
import type { SessionItem } from "../../stores/sessions/items";
import { getClientScope, getReasonDescription, inferMobileDocTargets } from "./decryptGuide";

interface Preconditions {
  mitm?: boolean;
  trusted?: boolean;
}

function usePreconditions(item: SessionItem, scope: "local" | "lan") {
  const [state, setState] = useState<Preconditions>({});
  const [checking, setChecking] = useState(false);
  const encrypted = item.response?.ssl?.encrypted === true;
  useEffect(() => {
    if (scope !== "local" || !encrypted) return;
    let current = true;
    setChecking(true);
    setState({});
    Promise.all([commands.getConfig(), commands.checkRootCaStatus(null)])
      .then(([config, status]) => {
        if (!current) return;
        setState({
          mitm: config.status === "ok" ? config.data.enable_mitm === true : undefined,
          trusted: status.status === "ok" ? status.data.trusted === true : undefined,
        });
      })
      .catch((error) => {
        if (current) console.error("读取 HTTPS 解密前置状态失败", error);
      })
      .finally(() => {
        if (current) setChecking(false);
      });
    return () => {
      current = false;
    };
  }, [item.id, scope, encrypted]);
  return { state, setState, checking };
}

export function HttpsDecryptGuideCard({ item }: { item: SessionItem }) {
  const scope = getClientScope(item);
  const { state, setState, checking } = usePreconditions(item, scope);
  const [fixing, setFixing] = useState(false);
  const ready = state.mitm === true && state.trusted === true;
  const known = state.mitm !== undefined && state.trusted !== undefined;

  // Each step that changes the program shows at once in the status line: a later step that fails
  // must not leave the card describing the state before the earlier ones.
  const fix = async () => {
    setFixing(true);
    try {
      const read = await commands.getConfig();
      if (read.status !== "ok") return void toast.error(read.error || "读取代理配置失败");
      let config: ProxyConfig = read.data;
      if (!config.enable_mitm) {
        config = { ...config, enable_mitm: true };
        const written = await commands.updateConfig(config);
        if (written.status !== "ok") return void toast.error(written.error || "开启 HTTPS 解密失败");
        useProxyStore.setState({ proxyConfig: config });
      }
      setState((previous) => ({ ...previous, mitm: true }));
      const installed = await commands.installRootCa();
      const status = await commands.checkRootCaStatus(null);
      if (status.status === "ok") setState({ mitm: true, trusted: status.data.trusted === true });
      if (installed.status !== "ok" && !(status.status === "ok" && status.data.trusted)) return void toast.error(installed.error || "信任根证书失败");
      if (status.status !== "ok") return void toast.error(status.error || "校验证书信任状态失败");
      if (status.data.trusted) toast.success("根证书已信任。请重新发起该请求，即可看到明文内容。");
      else toast.error("根证书已安装，但系统尚未确认信任，请在系统证书设置中确认后重试。");
    } catch (error) {
      console.error("开启 HTTPS 解密失败", error);
      toast.error("开启 HTTPS 解密失败");
    } finally {
      setFixing(false);
    }
  };

  return (
    <div className="decrypt-guide" data-testid="decrypt-guide" data-ready={ready}>
      <div className="decrypt-guide-title">
        <span className={ready ? "shield is-ready" : "shield"} aria-hidden>
          {ready ? "✔" : "!"}
        </span>
        <strong>HTTPS 内容未解密</strong>
        <Badge size="1" color={scope === "local" ? "blue" : "orange"}>
          {scope === "local" ? "本机请求" : "局域网设备"}
        </Badge>
      </div>
      <p>当前只建立了 CONNECT 隧道，尚未生成可查看的明文 HTTP 会话。</p>
      <p data-testid="decrypt-guide-reason">
        {ready ? "HTTPS 解密前置条件已满足。请重新发起该请求，即可看到明文内容。" : getReasonDescription(item.response?.ssl?.reason)}
      </p>
      {scope === "local" ? (
        <>
          {checking && <p className="muted">正在检查 MITM 开关和根证书信任状态...</p>}
          {known && !ready && (
            <p data-testid="decrypt-guide-status">{`当前状态：MITM ${state.mitm ? "已开启" : "未开启"}，根证书${state.trusted ? "已信任" : "未信任"}。`}</p>
          )}
          <Button size="1" disabled={fixing || ready} onClick={() => void fix()} data-testid="decrypt-guide-fix">
            {ready ? "已可解密，等待重新请求" : fixing ? "处理中..." : "开启 HTTPS 解密"}
          </Button>
        </>
      ) : (
        <>
          <p>
            <MobileIcon /> 需要在发起该请求的移动设备上安装并信任 Kestrow 根证书。
          </p>
          {inferMobileDocTargets(item).map((target) => (
            <MobileGuideButton key={target} target={target} />
          ))}
        </>
      )}
    </div>
  );
}

const MOBILE_GUIDE_TITLES = { ios: "iPhone / iPad 证书信任说明", android: "Android 证书信任说明" } as const;

function MobileGuideButton({ target }: { target: "ios" | "android" }) {
  const [busy, setBusy] = useState(false);
  const [doc, setDoc] = useState<{ open: boolean; doc: ConnectDoc | null }>({ open: false, doc: null });
  const open = async () => {
    setBusy(true);
    try {
      const read = await commands.getConfig();
      if (read.status !== "ok") return void toast.error(read.error || "读取代理配置失败");
      const host = typeof read.data.host === "string" && read.data.host ? read.data.host : "127.0.0.1";
      const result = await commands.showMobileConfig({ type: target, proxy_config: buildProxyConfig(read.data.port, host) });
      if (result.status !== "ok" || !result.data.success)
        return void toast.error((result.status === "ok" ? result.data.error : result.error) || "生成移动端证书说明失败");
      const built = buildConnectDoc({
        optionId: target,
        title: MOBILE_GUIDE_TITLES[target],
        category: "mobile",
        metadata: result.data.metadata,
        fallbackMessage: result.data.message,
        fallbackCopyable: Boolean(result.data.copyable),
      });
      setDoc({ open: true, doc: built });
    } catch (error) {
      console.error("打开移动端证书说明失败", error);
      toast.error("打开移动端证书说明失败");
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Button size="1" variant="soft" mr="2" disabled={busy} onClick={() => void open()}>
        {busy ? "打开中..." : target === "ios" ? "打开 iOS 安装说明" : "打开 Android 安装说明"}
      </Button>
      <ConnectDocDialog open={doc.open} doc={doc.doc} onOpenChange={(next) => setDoc({ ...doc, open: next })} />
    </>
  );
}
