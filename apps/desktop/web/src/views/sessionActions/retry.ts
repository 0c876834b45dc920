// Sending a recorded request again: once, several times one after another, or once through a
// temporary breakpoint rule that only the repeated request can match.
import { commands } from "../../bindings/commands";
import type { Result } from "../../bindings/envelope";
import type { ForwardRuleConfig, SendRequestParams } from "../../bindings/generated";
import type { SessionItem } from "../../stores/sessionStore";
import { holdTemporaryRule, TEMPORARY_RULE_PREFIX } from "../breakpoints/temporaryRules";
import { openBreakpointWindowFor } from "../sessionDetail/BreakpointPending";
import { bytesToBase64, loadRequestBody, type RequestBody } from "./requestBody";
import { requestTarget } from "./requestTarget";

export const RETRY_ATTEMPTS_MIN = 1;
export const RETRY_ATTEMPTS_MAX = 100;
export const RETRY_INTERVAL_MIN_MS = 0;
export const RETRY_INTERVAL_MAX_MS = 60000;
export const INTERNAL_RETRY_MARK_HEADER = "x-kestrow-retry-mark";
export { TEMPORARY_RULE_PREFIX };
export const TEMPORARY_BREAKPOINT_TIMEOUT_SEC = 60;
/** What send_request gives a request when told nothing else. */
export const SEND_REQUEST_LIMIT_SEC = 30;

/**
 * How long a repeat may wait for its answer: as long as each of its breakpoints (the request's and
 * the response's in mode "both") may hold it, and then the usual time; a plain repeat the usual time.
 */
export function retryTimeLimitSec(breakpointMode: BreakpointMode | undefined): number | null {
  if (!breakpointMode) return null;
  const holds = breakpointMode === "both" ? 2 : 1;
  return holds * TEMPORARY_BREAKPOINT_TIMEOUT_SEC + SEND_REQUEST_LIMIT_SEC;
}

export type BreakpointMode = "both" | "response";

export interface RetryOptions {
  item: SessionItem;
  proxyUrl: string | null;
  attempts: number;
  intervalMs: number;
  breakpointMode?: BreakpointMode;
  openBreakpointWindowFirst?: boolean;
}

export interface RetryResult {
  attempts: number;
  successCount: number;
  failureCount: number;
  failures: Array<{ attempt: number; error: string }>;
  cleanupError?: string;
}

export interface RetryDeps {
  sendRequest(params: SendRequestParams): Promise<Result<unknown>>;
  upsertForwardRuleConfig(rule: ForwardRuleConfig): Promise<Result<null>>;
  deleteForwardRuleConfig(id: string): Promise<Result<null>>;
  loadRequestBody(item: SessionItem): Promise<RequestBody>;
  wait(ms: number): Promise<void>;
  openBreakpointWindow(sessionId: string): void | Promise<void>;
  createToken(): string;
  createRuleId(): string;
}

const randomPart = () =>
  `${Date.now().toString(36)}_${Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("")}`;

export const defaultDeps: RetryDeps = {
  sendRequest: (params) => commands.sendRequest(params),
  upsertForwardRuleConfig: (rule) => commands.upsertForwardRuleConfig(rule),
  deleteForwardRuleConfig: (id) => commands.deleteForwardRuleConfig(id),
  loadRequestBody,
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  openBreakpointWindow: (sessionId) => openBreakpointWindowFor(sessionId),
  createToken: () => `retry_${randomPart()}`,
  createRuleId: () => `${TEMPORARY_RULE_PREFIX}${randomPart()}`,
};

export class RetryError extends Error {}

const wholeInRange = (value: number, min: number, max: number) => Number.isFinite(value) && Number.isInteger(value) && value >= min && value <= max;

export function assertRetryOptions(attempts: number, intervalMs: number): void {
  if (!wholeInRange(attempts, RETRY_ATTEMPTS_MIN, RETRY_ATTEMPTS_MAX)) {
    throw new RetryError(`重试次数必须是 ${RETRY_ATTEMPTS_MIN}-${RETRY_ATTEMPTS_MAX} 的整数`);
  }
  if (!wholeInRange(intervalMs, RETRY_INTERVAL_MIN_MS, RETRY_INTERVAL_MAX_MS)) {
    throw new RetryError(`重试间隔必须是 ${RETRY_INTERVAL_MIN_MS}-${RETRY_INTERVAL_MAX_MS} 的整数(ms)`);
  }
}

/** send_request parameters for the session's request; a body that is not UTF-8 travels as Base64. */
export function buildRetryRequestParams(
  item: SessionItem,
  proxyUrl: string | null,
  extraHeaders: Record<string, string> = {},
  body: RequestBody = { kind: "none" },
  timeoutSecs: number | null = null,
): SendRequestParams {
  const target = requestTarget(item);
  return {
    url: target.url,
    method: target.method,
    headers: { ...(item.request?.headers ?? {}), ...extraHeaders },
    body: body.kind === "text" ? body.text : null,
    body_base64: body.kind === "bytes" ? bytesToBase64(body.bytes) : null,
    proxy: proxyUrl || null,
    timeout_secs: timeoutSecs,
  };
}

export function createTemporaryBreakpointRule({
  item,
  ruleId,
  markerValue,
  breakpointMode,
}: {
  item: SessionItem;
  ruleId: string;
  markerValue: string;
  breakpointMode: BreakpointMode;
}): ForwardRuleConfig {
  const target = requestTarget(item);
  const rule = {
    id: ruleId,
    description: `Temporary retry breakpoint for ${target.method} ${target.url}`,
    enabled: true,
    builtin: false,
    stopAfterMatched: false,
    match: {
      domain: target.host ? { type: "exact", value: target.host } : null,
      originProtocol: null,
      port: null,
      path: { type: "exact", value: target.path },
      query: target.query ?? null,
      method: { type: "single", value: target.method },
      headers: { [INTERNAL_RETRY_MARK_HEADER]: { type: "exact", value: markerValue } },
    },
    responseFilter: null,
    actions: [
      { type: "breakpoint", id: null, enabled: true, mode: breakpointMode, timeoutSec: TEMPORARY_BREAKPOINT_TIMEOUT_SEC, condition: null, priority: null, preset: null },
      { type: "modify_request", id: null, enabled: true, operations: [{ type: "remove_request_headers", keys: [INTERNAL_RETRY_MARK_HEADER] }] },
    ],
  };
  return rule as unknown as ForwardRuleConfig;
}

const errorText = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback);

export async function runSingleAttempt(
  send: RetryDeps["sendRequest"],
  params: SendRequestParams,
): Promise<{ ok: true; data: unknown } | { ok: false; error: string }> {
  try {
    const result = await send(params);
    if (result.status === "error") return { ok: false, error: result.error || "请求失败" };
    return { ok: true, data: result.data };
  } catch (error) {
    return { ok: false, error: errorText(error, "请求失败") };
  }
}

export async function executeRequestRetry(options: RetryOptions, overrides: Partial<RetryDeps> = {}): Promise<RetryResult> {
  const deps = { ...defaultDeps, ...overrides };
  assertRetryOptions(options.attempts, options.intervalMs);
  const { item, breakpointMode } = options;
  // The body is read first: a request that cannot be repeated as recorded is not sent at all.
  const body = await deps.loadRequestBody(item);
  const attempts = breakpointMode ? 1 : options.attempts;

  let token: string | undefined;
  let ruleId: string | undefined;
  // While this retry runs, its rule is its own to delete (the main window leaves it alone).
  let releaseRule = () => {};
  if (breakpointMode) {
    if (options.openBreakpointWindowFirst) {
      try {
        await deps.openBreakpointWindow(item.id);
      } catch (error) {
        console.error("打开断点窗口失败", error);
      }
    }
    token = deps.createToken();
    const id = deps.createRuleId();
    releaseRule = holdTemporaryRule(id);
    const stored = await deps
      .upsertForwardRuleConfig(createTemporaryBreakpointRule({ item, ruleId: id, markerValue: token, breakpointMode }))
      .catch((error: unknown) => ({ status: "error" as const, error: errorText(error, "") }));
    if (stored.status === "error") {
      releaseRule();
      throw new RetryError(stored.error || "创建临时断点规则失败");
    }
    ruleId = id;
  }

  const result: RetryResult = { attempts: 0, successCount: 0, failureCount: 0, failures: [] };
  try {
    const params = buildRetryRequestParams(item, options.proxyUrl, token ? { [INTERNAL_RETRY_MARK_HEADER]: token } : {}, body, retryTimeLimitSec(breakpointMode));
    for (let attempt = 1; attempt <= attempts; attempt += 1) {
      const outcome = await runSingleAttempt(deps.sendRequest, params);
      result.attempts += 1;
      if (outcome.ok) result.successCount += 1;
      else {
        result.failureCount += 1;
        result.failures.push({ attempt, error: outcome.error });
      }
      if (attempt < attempts && options.intervalMs > 0) await deps.wait(options.intervalMs);
    }
  } finally {
    if (ruleId) {
      const removed = await deps
        .deleteForwardRuleConfig(ruleId)
        .catch((error: unknown) => ({ status: "error" as const, error: errorText(error, "") }));
      if (removed.status === "error") {
        console.error("删除临时断点规则失败", removed.error);
        result.cleanupError = removed.error || "删除临时断点规则失败";
      }
    }
    releaseRule();
  }
  return result;
}
