import { toast } from "sonner";
import { create } from "zustand";
import { commands } from "../bindings/commands";
import type { ProxyConfig, SystemProxyStatus } from "../bindings/generated";
import { redactProxyConfig } from "../helpers/redact";
import { emit, invoke, isDesktopShell } from "../shell";
import { loadColumnConfig, persistColumns, type ColumnConfig } from "./columnConfig";

export const PROXY_CONFIG_UPDATED_EVENT = "proxy-config-updated";
export const DEFAULT_PROXY_PORT = 8800;
export const DEFAULT_BODY_THRESHOLD_BYTES = 10485760;
const SYSTEM_PROXY_ACTION_MS = 5000;

export interface SystemProxyAction {
  enabled: boolean;
  expectSelf: boolean;
  expiresAt: number;
}

export interface ProxyState {
  proxyConfig: ProxyConfig | undefined;
  /**
   * Why Kestrow runs without its core (the native side's text), while it does: no proxy can start
   * then. Only then does get_config answer an error.
   */
  coreFailure: string | undefined;
  isProxyRunning: boolean;
  isProxyPaused: boolean;
  proxyHost: string;
  proxyPort: number;
  listenLocalOnly: boolean;
  isSystemProxyEnabled: boolean;
  isSystemProxySelf: boolean;
  systemProxyAction: SystemProxyAction | undefined;
  systemProxyHost: string;
  systemProxyPort: number;
  requestBodyThresholdBytes: number;
  responseBodyThresholdBytes: number;
  captureFullBodyEnabled: boolean;
  columns: ColumnConfig[];

  getProxyUrl(scheme?: string): string;
  getProxyConfig(): Promise<ProxyConfig | undefined>;
  startProxy(port?: number): Promise<number | undefined>;
  stopProxy(): Promise<void>;
  pauseProxy(): Promise<void>;
  resumeProxy(): Promise<void>;
  getProxyPaused(): Promise<boolean | undefined>;
  setSystemProxy(): Promise<void>;
  disableSystemProxy(): Promise<void>;
  getSystemProxyStatus(status?: SystemProxyStatus): Promise<void>;
  setListenLocalOnly(localOnly: boolean): Promise<ProxyConfig | undefined>;
  updateColumns(update: (columns: ColumnConfig[]) => ColumnConfig[], options?: { persist?: boolean }): void;
  updateBodyCaptureStrategy(requestBytes: number, responseBytes: number, captureFull: boolean): Promise<void>;
}

const threshold = (value: number | undefined) => (value ? value : DEFAULT_BODY_THRESHOLD_BYTES);
const hostOf = (config: ProxyConfig) => config.host || "127.0.0.1";
const loopbackFor = (host: string) => (host === "0.0.0.0" ? "127.0.0.1" : host);

export const initialProxyFields = () => ({
  proxyConfig: undefined,
  coreFailure: undefined,
  isProxyRunning: false,
  isProxyPaused: false,
  proxyHost: "127.0.0.1",
  proxyPort: DEFAULT_PROXY_PORT,
  listenLocalOnly: false,
  isSystemProxyEnabled: false,
  isSystemProxySelf: false,
  systemProxyAction: undefined,
  systemProxyHost: "",
  systemProxyPort: 0,
  requestBodyThresholdBytes: DEFAULT_BODY_THRESHOLD_BYTES,
  responseBodyThresholdBytes: DEFAULT_BODY_THRESHOLD_BYTES,
  captureFullBodyEnabled: false,
  columns: loadColumnConfig(),
});

export const useProxyStore = create<ProxyState>()((set, get) => ({
  ...initialProxyFields(),

  getProxyUrl: (scheme = "http") => {
    const { proxyHost, proxyPort } = get();
    return `${scheme}://${loopbackFor(proxyHost)}:${proxyPort}`;
  },

  getProxyConfig: async () => {
    try {
      const result = await commands.getConfig();
      if (result.status !== "ok") {
        set({ coreFailure: result.error });
        return undefined;
      }
      const config = result.data;
      const host = hostOf(config);
      let running = !!config.enabled;
      if (isDesktopShell) {
        const runningResult = await commands.getProxyRunning().catch((error: unknown) => ({
          status: "error" as const,
          error: String(error),
        }));
        if (runningResult.status === "ok") running = !!runningResult.data;
        else console.warn("获取代理运行状态失败，使用配置值:", runningResult.error);
      }
      set({
        proxyConfig: config,
        coreFailure: undefined,
        proxyHost: host,
        proxyPort: config.port ?? get().proxyPort,
        isProxyRunning: running,
        listenLocalOnly: host === "127.0.0.1",
        requestBodyThresholdBytes: threshold(config.request_body_threshold_bytes),
        responseBodyThresholdBytes: threshold(config.response_body_threshold_bytes),
        captureFullBodyEnabled: config.capture_full_body_enabled ?? false,
      });
      void get().getProxyPaused();
      return config;
    } catch (error) {
      console.error("获取代理配置失败:", error);
      return undefined;
    }
  },

  startProxy: async (port) => {
    const requested =
      typeof port === "number" && !Number.isNaN(port) ? port : get().proxyPort || DEFAULT_PROXY_PORT;
    try {
      const configResult = await commands.getConfig();
      if (configResult.status !== "ok") {
        toast.error("获取代理配置失败");
        return undefined;
      }
      // The scope comes from the configuration just read: the store's flag may not have loaded yet.
      const startConfig: ProxyConfig = { ...configResult.data, host: hostOf(configResult.data), port: requested };
      console.log("启动代理:", redactProxyConfig(startConfig));
      const result = await commands.startProxy(startConfig);
      if (result.status !== "ok") {
        toast.error(result.error || "启动代理失败");
        set({ isProxyRunning: false });
        return undefined;
      }
      const actual = typeof result.data === "number" ? result.data : requested;
      set({
        isProxyRunning: true,
        isProxyPaused: false,
        proxyPort: actual,
        proxyHost: startConfig.host,
        listenLocalOnly: startConfig.host === "127.0.0.1",
      });
      if (isDesktopShell) invoke("set_proxy_paused", { paused: false }).catch(() => {});
      toast.success(`代理已启动，端口 ${actual}`);
      return actual;
    } catch (error) {
      console.error("Failed to start proxy:", error);
      toast.error("启动代理失败");
      set({ isProxyRunning: false });
      return undefined;
    }
  },

  stopProxy: async () => {
    try {
      const result = await commands.stopProxy();
      if (result.status !== "ok") {
        toast.error(result.error || "停止代理失败");
        return;
      }
      set({ isProxyRunning: false, isProxyPaused: false });
      toast.success("代理已停止");
    } catch (error) {
      console.error("停止代理失败:", error);
      toast.error("停止代理失败");
    }
  },

  pauseProxy: async () => {
    if (!isDesktopShell) return;
    if (!get().isProxyRunning) {
      toast.error("代理未启动");
      return;
    }
    try {
      const paused = await invoke<boolean>("set_proxy_paused", { paused: true });
      set({ isProxyPaused: paused });
      toast.success("代理已暂停");
    } catch (error) {
      console.error("暂停代理失败:", error);
      toast.error("暂停代理失败");
    }
  },

  resumeProxy: async () => {
    if (!isDesktopShell) return;
    if (!get().isProxyRunning) {
      console.log("代理未运行，尝试启动...");
      await get().startProxy();
      return;
    }
    try {
      const paused = await invoke<boolean>("set_proxy_paused", { paused: false });
      set({ isProxyPaused: paused });
      toast.success("代理已开启");
    } catch (error) {
      console.error("开启代理失败:", error);
      toast.error("开启代理失败");
    }
  },

  getProxyPaused: async () => {
    if (!isDesktopShell) return undefined;
    try {
      const paused = await invoke<boolean>("get_proxy_paused");
      set({ isProxyPaused: paused });
      return paused;
    } catch (error) {
      console.error("获取代理暂停状态失败:", error);
      return undefined;
    }
  },

  setSystemProxy: async () => {
    const host = loopbackFor(get().proxyHost);
    const port = get().proxyPort;
    set({ systemProxyAction: { enabled: true, expectSelf: true, expiresAt: Date.now() + SYSTEM_PROXY_ACTION_MS } });
    try {
      console.time("设置系统代理");
      const result = await commands.enableSystemProxy(host, port);
      console.timeEnd("设置系统代理");
      if (result.status !== "ok") {
        set({ systemProxyAction: undefined });
        toast.error(result.error || "开启系统代理失败");
        return;
      }
      set({ isSystemProxyEnabled: true, isSystemProxySelf: true });
      toast.success("系统代理已开启");
    } catch (error) {
      console.error("设置系统代理失败:", error);
      set({ systemProxyAction: undefined });
      toast.error("设置系统代理失败");
    }
  },

  disableSystemProxy: async () => {
    set({ systemProxyAction: { enabled: false, expectSelf: false, expiresAt: Date.now() + SYSTEM_PROXY_ACTION_MS } });
    try {
      const result = await commands.disableSystemProxy();
      if (result.status !== "ok") {
        set({ systemProxyAction: undefined });
        toast.error(result.error || "关闭系统代理失败");
        return;
      }
      set({ isSystemProxyEnabled: false, isSystemProxySelf: false });
      toast.success("系统代理已关闭");
    } catch (error) {
      console.error("关闭系统代理失败:", error);
      set({ systemProxyAction: undefined });
      toast.error("关闭系统代理失败");
    }
  },

  getSystemProxyStatus: async (given) => {
    try {
      let status = given;
      if (!status) {
        const result = await commands.getSystemProxyStatus();
        if (result.status !== "ok") return;
        status = result.data;
      }
      set({
        systemProxyHost: status.host ?? "",
        systemProxyPort: status.port ?? 0,
        isSystemProxyEnabled: !!status.enabled,
        isSystemProxySelf: !!status.enabled && !!status.is_self_proxy,
      });
    } catch (error) {
      console.error("获取系统代理状态失败:", error);
    }
  },

  setListenLocalOnly: async (localOnly) => {
    try {
      const result = await commands.setListenLocalOnly(localOnly);
      if (result.status !== "ok") {
        toast.error(result.error || "更新监听范围失败");
        return undefined;
      }
      const config = result.data;
      const host = hostOf(config);
      set({ proxyConfig: config, proxyHost: host, proxyPort: config.port ?? get().proxyPort, listenLocalOnly: host === "127.0.0.1" });
      if (isDesktopShell) emit(PROXY_CONFIG_UPDATED_EVENT, config);
      toast.success(localOnly ? "已限制为仅本机访问" : "允许局域网访问");
      return config;
    } catch (error) {
      console.error("更新监听范围失败:", error);
      toast.error("更新监听范围失败");
      return undefined;
    }
  },

  updateColumns: (update, options) => {
    const columns = update(get().columns);
    set({ columns });
    if (options?.persist) persistColumns(columns);
  },

  updateBodyCaptureStrategy: async (requestBytes, responseBytes, captureFull) => {
    try {
      let config = get().proxyConfig;
      if (!config) {
        const result = await commands.getConfig();
        if (result.status !== "ok") {
          toast.error(result.error || "读取配置失败");
          return;
        }
        config = result.data;
        set({ proxyConfig: config });
      }
      if (!config) {
        toast.error("无法获取代理配置");
        return;
      }
      const next: ProxyConfig = {
        ...config,
        request_body_threshold_bytes: requestBytes,
        response_body_threshold_bytes: responseBytes,
        capture_full_body_enabled: captureFull,
      };
      const result = await commands.updateConfig(next);
      if (result.status !== "ok") {
        toast.error(result.error || "保存 Body 捕获策略失败");
        return;
      }
      const host = hostOf(next);
      set({
        proxyConfig: next,
        proxyHost: host,
        proxyPort: next.port ?? get().proxyPort,
        listenLocalOnly: host === "127.0.0.1",
        requestBodyThresholdBytes: requestBytes,
        responseBodyThresholdBytes: responseBytes,
        captureFullBodyEnabled: captureFull,
      });
      if (isDesktopShell) emit(PROXY_CONFIG_UPDATED_EVENT, next);
      toast.success("Body 捕获策略已保存");
    } catch (error) {
      console.error("保存 Body 捕获策略失败:", error);
      toast.error("保存 Body 捕获策略失败");
    }
  },
}));
