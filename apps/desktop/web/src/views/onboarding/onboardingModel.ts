// The first-run guide's rules: its remembered completion, the certificate status line, where the
// test request goes and which recorded sessions count as the captured test.
import type { CertificateStatus, ProxyConfig } from "../../bindings/generated";
import { isConnectSessionLike, type SessionItem } from "../../stores/sessions/items";
import { getPreferenceStore, ONBOARDING_MAIN_FLOW_KEY } from "../../stores/preferenceStore";

export const MAIN_ONBOARDING_COMPLETED_KEY = ONBOARDING_MAIN_FLOW_KEY;

// The interception check host answers every path itself once the proxy intercepts, so the test
// needs no network beyond this machine.
const CHECK_HOST = "check.kestrow.test";
export const TEST_CAPTURE_URL = `https://${CHECK_HOST}/api/welcome?source=onboarding`;
export const CHECK_PAGE_URL = `https://${CHECK_HOST}/?source=onboarding`;

export const STEP_TITLES = ["证书", "首次抓包", "开始使用"] as const;

export async function hasCompletedMainOnboarding(): Promise<boolean> {
  const store = await getPreferenceStore();
  return store ? (await store.get<unknown>(MAIN_ONBOARDING_COMPLETED_KEY)) === true : false;
}

export async function setMainOnboardingCompleted(value = true): Promise<void> {
  const store = await getPreferenceStore();
  if (!store) return;
  await store.set(MAIN_ONBOARDING_COMPLETED_KEY, value);
  await store.save();
}

export interface CertificateStatusMeta {
  tone: "green" | "amber" | "gray";
  text: string;
}

export function getCertificateStatusMeta(status: Pick<CertificateStatus, "installed" | "trusted"> | undefined): CertificateStatusMeta {
  if (status?.trusted) return { tone: "green", text: "根证书已信任，HTTPS 抓包已就绪" };
  if (status?.installed) return { tone: "amber", text: "根证书已安装，但系统尚未信任" };
  return { tone: "gray", text: "根证书尚未安装" };
}

export interface CaptureTarget {
  host: string;
  port: number;
}

const usableHost = (host: string | undefined | null) => (host === "0.0.0.0" || host === "::" ? "127.0.0.1" : host);
const usablePort = (port: unknown) => (typeof port === "number" && port > 0 ? port : undefined);

export function resolveCaptureProxyTarget(config: Partial<ProxyConfig> | undefined, store: { proxyHost?: string; proxyPort?: number }): CaptureTarget {
  return {
    host: usableHost(config?.host || store.proxyHost || "127.0.0.1") || "127.0.0.1",
    port: usablePort(config?.port) ?? usablePort(store.proxyPort) ?? 8800,
  };
}

export type BrowserChoice = "chrome" | "edge";

export function normalizeBrowserChoice(answer: { preferred?: string | null; chrome?: boolean; edge?: boolean } | undefined): BrowserChoice | undefined {
  const preferred = answer?.preferred;
  return preferred === "chrome" || preferred === "edge" ? preferred : undefined;
}

export function getCapturePreparationHint(detectionFailed: boolean, preferred: BrowserChoice | undefined): string {
  if (detectionFailed) return "抓包环境已就绪。浏览器检测失败，你仍可以直接使用 Terminal 发起测试请求。";
  if (preferred) return "抓包环境已就绪。你可以直接打开 Browser，或切到 Terminal 主动发一条请求。";
  return "抓包环境已就绪。未检测到 Chrome / Edge，你仍可以直接使用 Terminal 发起测试请求。";
}

export function mapOnboardingCurlErrorMessage(text: string | null | undefined): string {
  const lower = (text ?? "").toLowerCase();
  if (!lower) return "执行测试请求失败，请复制命令手动运行。";
  if (["未找到 curl", "not found", "not recognized"].some((word) => lower.includes(word))) {
    return "当前系统无法直接执行 curl，请复制命令后在终端中运行。";
  }
  if (["timed out", "timeout", "could not resolve", "failed to connect"].some((word) => lower.includes(word))) {
    return "执行测试请求失败，请检查网络或代理状态后重试。";
  }
  return "执行测试请求失败，请复制命令手动运行。";
}

export function isMatchingCapturedRequest(session: SessionItem, captureStart: number | undefined): boolean {
  if (captureStart === undefined || (session.time ?? 0) < captureStart || isConnectSessionLike(session)) return false;
  try {
    return new URL(session.url ?? "").searchParams.get("source") === "onboarding";
  } catch {
    return false;
  }
}

export function formatCaptureDuration(durationMs: number | null | undefined): string {
  return durationMs && durationMs > 0 ? `${Math.round(durationMs)}ms` : "...";
}

export function curlCommandLine(target: CaptureTarget): string {
  return `curl -x http://${target.host}:${target.port} "${TEST_CAPTURE_URL}"`;
}
