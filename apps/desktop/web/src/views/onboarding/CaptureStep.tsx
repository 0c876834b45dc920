import { Button, Code, Flex, Heading, SegmentedControl, Text } from "@radix-ui/themes";
import { useEffect, useMemo, useState } from "react";
import type { OnboardingCurlResult } from "../../bindings/types";
import { commands } from "../../bindings/commands";
import { writeClipboardText } from "../../shell";
import { useProxyStore } from "../../stores/proxyStore";
import { useSessionStore } from "../../stores/sessionStore";
import { launchChromeWithProxy, launchEdgeWithProxy } from "../connect/launchers";
import {
  CHECK_PAGE_URL,
  curlCommandLine,
  formatCaptureDuration,
  getCapturePreparationHint,
  isMatchingCapturedRequest,
  mapOnboardingCurlErrorMessage,
  normalizeBrowserChoice,
  resolveCaptureProxyTarget,
  TEST_CAPTURE_URL,
  type BrowserChoice,
  type CaptureTarget,
} from "./onboardingModel";

const WAITING = "Waiting for traffic...";
const PREPARING = "正在准备抓包环境...";

interface Preparation {
  preparing: boolean;
  target: CaptureTarget;
  preferred: BrowserChoice | undefined;
  status: string;
  error: string | undefined;
  /** The last preparation failed: the user may run it again. */
  failed: boolean;
}

/** Makes sure the proxy runs and finds a browser; runs again whenever `round` changes. */
function usePreparation(round: number, testStarted: boolean) {
  const [state, setState] = useState<Preparation>({
    preparing: true,
    target: { host: "127.0.0.1", port: 8800 },
    preferred: undefined,
    status: PREPARING,
    error: undefined,
    failed: false,
  });
  useEffect(() => {
    let live = true;
    const update = (patch: Partial<Preparation>) => live && setState((current) => ({ ...current, ...patch }));
    void (async () => {
      update({ preparing: true, error: undefined, failed: false, ...(testStarted ? {} : { status: PREPARING }) });
      try {
        const proxy = useProxyStore.getState();
        let config = await proxy.getProxyConfig();
        const target = resolveCaptureProxyTarget(config, useProxyStore.getState());
        if (!config?.enabled && !useProxyStore.getState().isProxyRunning) {
          const started = await proxy.startProxy(target.port);
          config = await useProxyStore.getState().getProxyConfig();
          if (started === undefined && !config?.enabled && !useProxyStore.getState().isProxyRunning) {
            throw new Error("启动代理失败");
          }
        }
        const resolved = resolveCaptureProxyTarget(config, useProxyStore.getState());
        let detectionFailed = false;
        let preferred: BrowserChoice | undefined;
        try {
          const browsers = await commands.getAvailableBrowsers();
          if (browsers.status === "ok") preferred = normalizeBrowserChoice(browsers.data);
          else throw new Error(browsers.error);
        } catch (error) {
          console.warn("读取浏览器状态失败:", error);
          detectionFailed = true;
        }
        update({
          target: resolved,
          preferred,
          ...(testStarted ? {} : { status: getCapturePreparationHint(detectionFailed, preferred) }),
        });
      } catch (error) {
        console.warn("准备首次抓包步骤失败:", error);
        const text = error instanceof Error ? error.message : String(error);
        update({
          failed: true,
          error: text.includes("启动代理失败")
            ? "无法启动本地代理，请检查端口占用或系统代理状态后重试。"
            : "准备抓包环境失败，请点击“重新准备环境”重试。",
          ...(testStarted ? {} : { status: "抓包环境还没准备好，请点击“重新准备环境”后继续。" }),
        });
      } finally {
        update({ preparing: false });
      }
    })();
    return () => {
      live = false;
    };
    // A new round only: a test started meanwhile keeps its own status text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [round]);
  return [state, setState] as const;
}

export function CaptureStep({ onNext }: { onNext(): void }) {
  const [round, setRound] = useState(1);
  const [captureStart, setCaptureStart] = useState<number>();
  const [prep, setPrep] = usePreparation(round, captureStart !== undefined);
  const [channel, setChannel] = useState<"browser" | "terminal">("terminal");
  const [running, setRunning] = useState<"browser" | "terminal">();
  const [copyLabel, setCopyLabel] = useState("复制命令");
  const sessions = useSessionStore((s) => s.sessions);
  const { target, preferred, preparing } = prep;
  const command = curlCommandLine(target);

  useEffect(() => setChannel(preferred ? "browser" : "terminal"), [preferred]);
  useEffect(() => {
    if (copyLabel === "复制命令") return;
    const timer = setTimeout(() => setCopyLabel("复制命令"), 1800);
    return () => clearTimeout(timer);
  }, [copyLabel]);

  const captured = useMemo(
    () =>
      sessions
        .filter((session) => isMatchingCapturedRequest(session, captureStart))
        .sort((a, b) => (a.time ?? 0) - (b.time ?? 0)),
    [sessions, captureStart],
  );
  const status = captureStart !== undefined ? (captured.length > 0 ? `已捕获 ${captured.length} 条请求，可以继续下一步。` : prep.status) : prep.status;
  const setStatus = (text: string, error?: string) => setPrep((current) => ({ ...current, status: text, error }));
  const startTest = () => {
    setCaptureStart(Date.now());
    setStatus(WAITING);
  };

  const openBrowser = async () => {
    if (!preferred) {
      setChannel("terminal");
      return setPrep((current) => ({ ...current, error: "当前设备未检测到可用浏览器，请改用 Terminal 继续。" }));
    }
    startTest();
    setRunning("browser");
    const options = { host: target.host, port: target.port, url: CHECK_PAGE_URL };
    const fallback = "启动浏览器失败，请改用 Terminal 继续。";
    try {
      const result = await (preferred === "edge" ? launchEdgeWithProxy(options) : launchChromeWithProxy(options));
      if (result.status !== "ok") setStatus(WAITING, result.error || fallback);
      else if (!result.data.success) setStatus(WAITING, result.data.error || fallback);
      else setStatus(`已在 ${preferred === "edge" ? "Edge" : "Chrome"} 中打开测试请求，等待流量中…`);
    } catch {
      setStatus(WAITING, fallback);
    } finally {
      setRunning(undefined);
    }
  };

  const runCurl = async () => {
    setChannel("terminal");
    startTest();
    setRunning("terminal");
    try {
      const result = await commands.runOnboardingCurl({ host: target.host, port: target.port, url: TEST_CAPTURE_URL });
      if (result.status !== "ok") setStatus(WAITING, mapOnboardingCurlErrorMessage(result.error));
      else if (!(result.data as OnboardingCurlResult).success) {
        setStatus(WAITING, mapOnboardingCurlErrorMessage((result.data as OnboardingCurlResult).error));
      } else setStatus("已主动执行测试请求，等待流量中…");
    } catch {
      setStatus(WAITING, mapOnboardingCurlErrorMessage(undefined));
    } finally {
      setRunning(undefined);
    }
  };

  const copy = async () => {
    setChannel("terminal");
    startTest();
    if (typeof navigator === "undefined" || !navigator.clipboard) {
      return setStatus(WAITING, "当前环境不支持系统剪贴板，请手动复制下方命令。");
    }
    try {
      await writeClipboardText(command);
      setCopyLabel("已复制");
      setStatus("命令已复制。你可以手动粘贴运行，或直接点击“通过代理请求”。");
    } catch {
      setStatus(WAITING, "复制命令失败，请手动复制后执行。");
    }
  };

  const disabled = preparing || running !== undefined;
  return (
    <Flex direction="column" gap="3" data-testid="onboarding-step-2">
      <Heading size="5">捕获你的第一条请求</Heading>
      <Text color="gray">Kestrow 已在后台监听。发起一条测试请求，确认流量会出现在下方列表里。</Text>
      {preferred ? (
        <SegmentedControl.Root value={channel} onValueChange={(value) => setChannel(value as "browser" | "terminal")}>
          <SegmentedControl.Item value="browser">Browser</SegmentedControl.Item>
          <SegmentedControl.Item value="terminal">Terminal</SegmentedControl.Item>
        </SegmentedControl.Root>
      ) : (
        <Text weight="medium">Terminal</Text>
      )}
      {channel === "browser" && preferred ? (
        <Flex direction="column" gap="2" className="app-small-card" p="3">
          <Text>打开这个 URL 测试</Text>
          <Code>{TEST_CAPTURE_URL}</Code>
          <Button disabled={disabled} onClick={() => void openBrowser()}>
            {running === "browser" ? "打开中..." : preferred === "edge" ? "在 Edge 中打开" : "在 Browser 中打开"}
          </Button>
        </Flex>
      ) : (
        <Flex direction="column" gap="2" className="app-small-card" p="3">
          <Text>在终端运行以下命令</Text>
          <Code data-testid="onboarding-command">{command}</Code>
          <Flex gap="2">
            <Button disabled={disabled} data-testid="onboarding-run-curl" onClick={() => void runCurl()}>
              {running === "terminal" ? "执行中..." : "通过代理请求"}
            </Button>
            <Button variant="soft" disabled={disabled} data-testid="onboarding-copy" onClick={() => void copy()}>
              {copyLabel}
            </Button>
          </Flex>
        </Flex>
      )}
      <Flex direction="column" gap="1" className="app-small-card" p="3" data-testid="onboarding-live">
        <Text weight="medium">Live capture</Text>
        <Text size="1" color="gray">
          {target.host}:{target.port}
        </Text>
        <Text size="2" data-testid="onboarding-status">
          {status}
        </Text>
        {prep.error && (
          <Flex gap="2" align="center">
            <Text size="2" color="red" data-testid="onboarding-capture-error">
              {prep.error}
            </Text>
            {prep.failed && !preparing && (
              <Button size="1" variant="soft" onClick={() => setRound((value) => value + 1)}>
                重新准备环境
              </Button>
            )}
          </Flex>
        )}
        {captured.length > 0 ? (
          captured.map((session) => (
            <Flex key={session.id} gap="2" data-testid="onboarding-captured">
              <Text size="1" weight="bold">
                {session.method || "GET"}
              </Text>
              <Text size="1" style={{ flexGrow: 1, wordBreak: "break-all" }}>
                {session.url}
              </Text>
              <Text size="1">{session.status ?? "..."}</Text>
              <Text size="1">{formatCaptureDuration(session.durationMs)}</Text>
            </Flex>
          ))
        ) : (
          <Text size="1" color="gray">
            {preparing ? PREPARING : WAITING}
          </Text>
        )}
      </Flex>
      <Flex justify="end">
        <Button disabled={captured.length === 0} data-testid="onboarding-next-2" onClick={onNext}>
          下一步
        </Button>
      </Flex>
    </Flex>
  );
}
