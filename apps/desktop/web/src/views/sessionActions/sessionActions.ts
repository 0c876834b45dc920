// The actions on one recorded session. Each catches its own failures and reports them; the menu
// and the command palette call the same functions.
import { commands } from "../../bindings/commands";
import { generateCurlFromRequestPretty } from "../../helpers/curl";
import { openUrl } from "../../shell";
import { useProxyStore } from "../../stores/proxyStore";
import { useSessionStore, type SessionItem } from "../../stores/sessionStore";
import { toast } from "../../toast/Toaster";
import { createRequestWindow, openWindowWithInit } from "../../windows/windowHelpers";
import { buildRawRequest } from "../bodyViewers/rawHttp";
import { fromBackendStore, normalizeBypassRuleInput, toBackendStore, withHostOnSide } from "../rules/model/bypass";
import type { RuleActionType } from "../rules/model/types";
import { openRulesConfig } from "../rules/components/RulesDialog";
import { useRulesStore } from "../rules/rulesStore";
import { copyText } from "./clipboard";
import { createQuickRule, findReusableQuickRule, quickMatchFor } from "./quickRules";
import { loadRequestBody, type RequestBody } from "./requestBody";
import { sessionHost, sessionMethod, sessionUrl } from "./requestTarget";
import { executeRequestRetry, type BreakpointMode, type RetryResult } from "./retry";

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback);

/** The session as the store holds it now, else the given copy. */
export const currentSession = (id: string): SessionItem | undefined => useSessionStore.getState().sessions.find((item) => item.id === id);

const bodyAsText = (body: RequestBody) => (body.kind === "text" ? body.text : body.kind === "bytes" ? new TextDecoder().decode(body.bytes) : undefined);

/** The cURL command of the request, through Kestrow's proxy; the body is the stored one, whole. */
export async function buildSessionCurl(session: SessionItem, proxyUrl: string | null = useProxyStore.getState().getProxyUrl()): Promise<string> {
  const body = bodyAsText(await loadRequestBody(session));
  return generateCurlFromRequestPretty({ url: sessionUrl(session), method: sessionMethod(session), headers: session.request?.headers, body, proxyUrl });
}

/**
 * Copies the text `produce` makes; success and failure are toasts, the failure also a console line
 * (with its own text where the console and the toast differ).
 */
async function copyWithToast(produce: () => string | Promise<string>, success: string, failure: string, consoleText = failure): Promise<boolean> {
  try {
    await copyText(await produce());
    toast.success(success);
    return true;
  } catch (error) {
    console.error(consoleText, error);
    toast.error(failure);
    return false;
  }
}

export const copySessionAsCurl = (session: SessionItem, proxyUrl?: string | null) =>
  copyWithToast(() => buildSessionCurl(session, proxyUrl), "cURL 已复制", "复制 cURL 失败", "复制为 cURL 失败");

export const copySessionAsRaw = (session: SessionItem) =>
  copyWithToast(
    async () => {
      const body = await loadRequestBody(session);
      const request = { ...session.request, url: sessionUrl(session), method: sessionMethod(session) };
      return buildRawRequest(request, body.kind === "none" ? undefined : body.kind === "text" ? body.text : body.bytes);
    },
    "Raw 已复制",
    "复制 Raw 失败",
    "复制为 Raw 失败",
  );

export const copySessionUrl = (session: SessionItem) => copyWithToast(() => session.url ?? sessionUrl(session), "URL 已复制", "复制 URL 失败");

export const copySessionCell = (session: SessionItem, cellText: string | undefined) =>
  copyWithToast(() => cellText?.trim() || session.request?.url || session.url || "", "当前单元格已复制", "复制当前单元格失败");

export const copySessionAsJson = (session: SessionItem) =>
  copyWithToast(() => JSON.stringify(session, null, 2), "JSON 已复制", "复制 JSON 失败", "复制为 JSON 失败");

/** delete_session; only when it succeeded does the row leave the list. */
export async function deleteSessionById(sessionId: string): Promise<boolean> {
  try {
    const result = await commands.deleteSession(sessionId);
    if (result.status === "error") {
      console.error("删除记录失败", result.error);
      toast.error(`删除记录失败: ${result.error}`);
      return false;
    }
  } catch (error) {
    console.error("删除记录失败", error);
    toast.error("删除记录失败");
    return false;
  }
  useSessionStore.getState().deleteSession(sessionId);
  console.info("删除记录成功");
  return true;
}

export interface MarkChange {
  is_pinned?: boolean;
  is_important?: boolean;
  colors?: string;
  note?: string;
}

const trimmed = (value: unknown) => (typeof value === "string" ? value.trim() : "");

/** update_session with the change and the other marks as the item has them; then the store. */
export async function updateSessionMarks(session: SessionItem, change: MarkChange, failureText: string): Promise<boolean> {
  const update = {
    is_pinned: session.pinned ?? null,
    is_important: session.saved ?? null,
    note: session.notes ?? null,
    colors: session.colors ?? null,
    ...change,
  };
  try {
    const result = await commands.updateSession(session.id, update);
    if (result.status === "error") {
      console.error(failureText, result.error);
      return false;
    }
  } catch (error) {
    console.error(failureText, error);
    return false;
  }
  const store = useSessionStore.getState();
  store.addSession({
    id: session.id,
    ...(change.is_pinned !== undefined ? { pinned: change.is_pinned } : {}),
    ...(change.is_important !== undefined ? { saved: change.is_important } : {}),
    ...(change.colors !== undefined ? { colors: change.colors } : {}),
    ...(change.note !== undefined ? { note: change.note, notes: change.note } : {}),
  });
  const flashes = new Set<string>();
  if (change.note !== undefined && trimmed(change.note) !== trimmed(session.notes)) ["notes", "save"].forEach((key) => flashes.add(key));
  if (change.colors !== undefined && trimmed(change.colors) !== trimmed(session.colors)) ["colors", "save"].forEach((key) => flashes.add(key));
  if (change.is_important !== undefined && change.is_important !== !!session.saved) ["important", "save"].forEach((key) => flashes.add(key));
  if (flashes.size) store.flashSidebarFilters([...flashes]);
  return true;
}

export function reportRetryResult(result: RetryResult) {
  if (result.failureCount === 0) toast.success(`重试完成：共 ${result.attempts} 次，全部成功`);
  else toast.warning(`重试完成：成功 ${result.successCount} 次，失败 ${result.failureCount} 次`);
  if (result.cleanupError) toast.error(`临时断点规则清理失败：${result.cleanupError}`);
}

export interface RetrySessionOptions {
  attempts?: number;
  intervalMs?: number;
  breakpointMode?: BreakpointMode;
  proxyUrl?: string | null;
}

/** Sends the session's request again and reports the outcome; resolves the result, or undefined after an error. */
export async function retrySession(session: SessionItem, options: RetrySessionOptions = {}): Promise<RetryResult | undefined> {
  try {
    const result = await executeRequestRetry({
      item: session,
      proxyUrl: options.proxyUrl === undefined ? useProxyStore.getState().getProxyUrl() : options.proxyUrl,
      attempts: options.breakpointMode ? 1 : (options.attempts ?? 1),
      intervalMs: options.intervalMs ?? 0,
      breakpointMode: options.breakpointMode,
      openBreakpointWindowFirst: !!options.breakpointMode,
    });
    reportRetryResult(result);
    return result;
  } catch (error) {
    console.error("执行重试失败", error);
    toast.error(messageOf(error, "执行重试失败"));
    return undefined;
  }
}

/** Adds the session's host to one side of the bypass list and switches the list to that side. */
export async function addSessionHostToBypass(session: SessionItem, side: "blacklist" | "whitelist"): Promise<boolean> {
  const host = normalizeBypassRuleInput(sessionHost(session) ?? "");
  const sideName = side === "blacklist" ? "黑名单" : "白名单";
  if (!host) {
    toast.error("无法解析域名");
    return false;
  }
  try {
    const loaded = await commands.getBypassRulesStore();
    if (loaded.status === "error") throw new Error(loaded.error || "加载 Bypass 规则失败");
    const { store, existed } = withHostOnSide(fromBackendStore(loaded.data), side, host);
    const saved = await commands.updateBypassRulesStore(toBackendStore(store));
    if (saved.status === "error") throw new Error(saved.error || "更新 Bypass 列表失败");
    toast.success(existed ? `域名已存在，Bypass 模式切换为${sideName}` : `已添加到${sideName}`);
    return true;
  } catch (error) {
    console.error(error);
    toast.error(side === "blacklist" ? "更新 Bypass 黑名单失败" : "更新 Bypass 白名单失败", { description: messageOf(error, "") || undefined });
    return false;
  }
}

export const QUICK_RULE_FAILURES: Partial<Record<RuleActionType, string>> = {
  breakpoint: "添加断点规则失败",
  modify_response: "添加修改响应规则失败",
  delay_response: "添加延迟响应规则失败",
  reject: "添加拒绝规则失败",
  forward: "添加 MapLocal 规则失败",
  map_remote: "添加 MapRemote 规则失败",
};

/** Opens the rule that already does this for the request, or creates it. */
export async function addQuickRule(session: SessionItem, actionType: RuleActionType): Promise<boolean> {
  const match = quickMatchFor(session);
  if (!match) {
    toast.error("无法解析域名");
    return false;
  }
  try {
    const rules = useRulesStore.getState();
    if (rules.rules.length === 0) await rules.loadRules();
    const existing = findReusableQuickRule(useRulesStore.getState().rules, match, actionType);
    if (existing) {
      openRulesConfig({ section: "rules", ruleId: existing.id });
      toast.success(`已匹配到已有规则：${existing.id}`);
      return true;
    }
    const rule = createQuickRule(match, actionType);
    if (!(await useRulesStore.getState().addRule(rule))) return false;
    useRulesStore.getState().selectRule(rule.id);
    openRulesConfig({ section: "rules", ruleId: rule.id });
    toast.success("规则已创建");
    return true;
  } catch (error) {
    console.error(error);
    toast.error(QUICK_RULE_FAILURES[actionType] ?? "添加规则失败");
    return false;
  }
}

export async function openSessionInBrowser(session: SessionItem) {
  try {
    await openUrl(session.request?.url || session.url || "");
  } catch (error) {
    console.error("打开浏览器失败", error);
    toast.error("打开浏览器失败");
  }
}

/** The request composer with the session's method, URL, headers and body. */
export async function editSessionRequest(session: SessionItem) {
  try {
    const body = bodyAsText(await loadRequestBody(session)) ?? "";
    await openWindowWithInit({
      createWindow: createRequestWindow,
      readyEvent: "send-request-ready",
      initialEvent: "send-request-initial",
      payload: JSON.stringify({ method: sessionMethod(session), url: sessionUrl(session), headers: session.request?.headers ?? {}, body }),
    });
  } catch (error) {
    console.error("编辑请求失败", error);
  }
}
