// Every check of a rule draft, with the messages the editor shows while the user types.
import { domainsOf } from "./summaries";
import { extractTemplateVars } from "./templates";
import type { DelayMs, ForwardRule, MethodMatcher, PortMatcher, RuleAction, RuleMatchConfig, SpeedLimit, StringMatcher } from "./types";

export const IPV4_SEGMENT_RE = /^(25[0-5]|2[0-4]\d|1?\d?\d)$/;
export const HOST_TOKEN_RE = /^[A-Za-z0-9-]+$/;
export const RULE_ID_RE = /^[a-z0-9._-]+$/;
export const HTTP_HEADER_NAME_RE = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;

export const BUILTIN_NAMES = new Set(["host", "protocol", "domain", "port", "path", "fullpath", "basepath"]);

const PORT_MESSAGE = "端口必须在 1 到 65535 之间";

export function validatePortNumber(port: number): string | undefined {
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? undefined : PORT_MESSAGE;
}

const sanitizeMatcherToken = (text: string) => text.replace(/\{[a-zA-Z_]\w*\}/g, "var").replace(/\*/g, "wildcard");

export function validateHostMatcherValue(text: string): string | undefined {
  const host = text.trim();
  if (!host) return "域名不能为空";
  if (/\s/.test(host)) return "域名中不能包含空白字符";
  if (host.startsWith(".") || host.endsWith(".") || host.includes("..")) return "域名格式无效";
  if (/^\[[0-9A-Fa-f:.]+\]$/.test(host)) return undefined;
  const labels = host.split(".").map(sanitizeMatcherToken);
  if (labels.length === 4 && labels.every((label) => IPV4_SEGMENT_RE.test(label))) return undefined;
  const bad = labels.some((label) => !label || label.startsWith("-") || label.endsWith("-") || !HOST_TOKEN_RE.test(label));
  return bad ? "域名格式无效" : undefined;
}

export function validatePathMatcher(matcher: StringMatcher): string | undefined {
  const path = matcher.value.trim();
  if (!path) return "路径不能为空";
  if (!path.startsWith("/")) return "路径必须以 / 开头";
  if (/\s/.test(path)) return "路径中不能包含空白字符";
  return undefined;
}

export function validateHeaderName(text: string): string | undefined {
  const name = text.trim();
  if (!name) return "Header 名称不能为空";
  return HTTP_HEADER_NAME_RE.test(name) ? undefined : "Header 名称格式无效";
}

export function validateQueryKey(text: string): string | undefined {
  const name = text.trim();
  if (!name) return "Query 参数名不能为空";
  return /[&=]/.test(name) ? "Query 参数名不能包含 & 或 =" : undefined;
}

export function validateMethodMatcher(matcher: MethodMatcher): string | undefined {
  const methods = [matcher.value].flat();
  return methods.length > 0 && methods.every((method) => typeof method === "string" && method.trim())
    ? undefined
    : "HTTP 方法不能为空";
}

export function validatePortMatcher(matcher: PortMatcher): string | undefined {
  if (matcher.type === "range" && Array.isArray(matcher.value)) {
    const [first, last] = matcher.value;
    const firstError = validatePortNumber(first);
    if (firstError) return `起始${firstError}`;
    const lastError = validatePortNumber(last);
    if (lastError) return `结束${lastError}`;
    return first > last ? "端口范围的起始值不能大于结束值" : undefined;
  }
  if (Array.isArray(matcher.value)) {
    if (matcher.value.length === 0) return "端口列表不能为空";
    for (const port of matcher.value) {
      const error = validatePortNumber(port);
      if (error) return error;
    }
    return undefined;
  }
  return validatePortNumber(matcher.value);
}

const isNumberText = (text: string) => /^\d+$/.test(text);

/** The port input's text: single, range "a-b" or list "a,b"; a full-width comma reads as ",". */
export function parsePortDraft(text: string): { matcher?: PortMatcher; error?: string } {
  const value = text.replace(/，/g, ",").trim();
  if (!value) return {};
  let matcher: PortMatcher;
  if (value.includes("-")) {
    const at = value.indexOf("-");
    const [first, last] = [value.slice(0, at).trim(), value.slice(at + 1).trim()];
    if ((first && !isNumberText(first)) || (last && !isNumberText(last))) return { error: "端口范围格式无效" };
    matcher = { type: "range", value: [Number(first || 0), Number(last || 0)] };
  } else if (value.includes(",")) {
    const parts = value.split(",").map((part) => part.trim());
    if (parts.some((part) => !isNumberText(part))) return { error: "端口列表格式无效" };
    matcher = { type: "list", value: parts.map(Number) };
  } else {
    if (!isNumberText(value)) return { error: "端口格式无效" };
    matcher = { type: "single", value: Number(value) };
  }
  return { matcher, error: validatePortMatcher(matcher) };
}

export const getPortDraftValidationMessage = (text: string) => parsePortDraft(text).error;

export function validateNonExistsMatcher(matcher: StringMatcher, label: string): string | undefined {
  return matcher.type === "exists" || matcher.value.trim() ? undefined : `${label}不能为空`;
}

export const getMatcherValueError = (label: string, matcher: StringMatcher) => validateNonExistsMatcher(matcher, label);

export function validateStatusCode(code: number | null | undefined, label: string): string | undefined {
  if (code === undefined || code === null) return undefined;
  return Number.isInteger(code) && code >= 100 && code <= 599 ? undefined : `${label}必须在 100 到 599 之间`;
}

export function validateDelayValue(value: DelayMs, label: string): string | undefined {
  const ok = (n: unknown) => typeof n === "number" && Number.isFinite(n) && n >= 0;
  if (typeof value === "number") return ok(value) ? undefined : `${label}不能小于 0`;
  if (!value || !ok(value.min) || !ok(value.max)) return `${label}不能小于 0`;
  return value.min > value.max ? `${label}最小值不能大于最大值` : undefined;
}

export function validateSpeedLimit(speed: SpeedLimit | null | undefined, label: string): string | undefined {
  if (!speed) return undefined;
  if (!Number.isFinite(speed.max) || speed.max <= 0) return `${label}最大速率必须大于 0`;
  const burst = speed.burst;
  if (burst !== undefined && burst !== null && (!Number.isFinite(burst) || burst < 0)) return `${label}突发速率不能小于 0`;
  return undefined;
}

export function validateTemplateVars(match: RuleMatchConfig): { ok: boolean; message?: string } {
  const names = [...domainsOf(match), ...(match.path ? [match.path] : [])].flatMap((m) => extractTemplateVars(m.value));
  const conflicts = [...new Set(names.filter((name) => BUILTIN_NAMES.has(name)))];
  return conflicts.length ? { ok: false, message: `命名变量与内置变量冲突: ${conflicts.join(", ")}` } : { ok: true };
}

export function validateRuleMatch(match: RuleMatchConfig): string[] {
  const messages: string[] = [];
  const push = (message: string | undefined, prefix = "") => message && messages.push(prefix + message);
  const templates = validateTemplateVars(match);
  if (!templates.ok) push(templates.message);
  domainsOf(match).forEach((domain, index) => {
    push(validateNonExistsMatcher(domain, "域名"), `请求地址 ${index + 1}: `);
    push(validateHostMatcherValue(domain.value), `请求地址 ${index + 1}: `);
  });
  if (match.path) push(validatePathMatcher(match.path), "路径: ");
  if (match.port) push(validatePortMatcher(match.port), "端口: ");
  if (match.method) push(validateMethodMatcher(match.method));
  for (const [name, condition] of Object.entries(match.query ?? {})) {
    const label = `Query ${name || "(空)"}: `;
    push(validateQueryKey(name), label);
    push(validateNonExistsMatcher(condition, "Query 值"), label);
  }
  for (const [name, condition] of Object.entries(match.headers ?? {})) {
    const label = `Header ${name || "(空)"}: `;
    push(validateHeaderName(name), label);
    push(validateNonExistsMatcher(condition, "Header 值"), label);
  }
  return messages;
}

const blank = (text: unknown) => typeof text !== "string" || !text.trim();

function actionProblem(action: RuleAction): string | undefined {
  switch (action.type) {
    case "map_remote":
      if (blank(action.target)) return "目标地址不能为空";
      return typeof action.timeoutMs === "number" && action.timeoutMs < 0 ? "超时时间不能小于 0" : undefined;
    case "forward": {
      if (action.subType === "local_file" || action.subType === "local_dir") {
        if (blank(action.filePath)) return `${action.subType === "local_file" ? "文件" : "目录"}路径不能为空`;
      } else if (action.subType === "content" && (action.content === undefined || action.content === null)) {
        return "静态内容不能为空";
      }
      for (const name of Object.keys(action.headers ?? {})) {
        const error = validateHeaderName(name);
        if (error) return error;
      }
      return validateStatusCode(action.statusCode, "状态码") ?? validateStatusCode(action.missingStatusCode, "缺省状态码");
    }
    case "reject":
      if (action.mode === "network_error") return undefined;
      return Number.isInteger(action.status) && action.status >= 400 && action.status <= 599
        ? undefined
        : "拒绝响应状态码必须在 400 到 599 之间";
    case "select_upstream_proxy":
      if (blank(action.host)) return "上游代理主机不能为空";
      return validateHostMatcherValue(action.host) ?? validatePortNumber(action.port);
    case "delay_request":
      return validateDelayValue(action.delayMs, "请求延迟");
    case "delay_response":
      return validateDelayValue(action.delayMs, "响应延迟");
    case "rate_limit":
      return validateSpeedLimit(action.requestSpeed, "请求限速") ?? validateSpeedLimit(action.responseSpeed, "响应限速");
    default:
      return undefined;
  }
}

export function validateRuleAction(action: RuleAction, index: number): string | undefined {
  const problem = actionProblem(action);
  return problem ? `动作 ${index + 1}: ${problem}` : undefined;
}

export function validateRuleId(id: string, rules: readonly ForwardRule[], currentId?: string): string | undefined {
  const trimmed = id.trim();
  if (!trimmed) return "规则 ID 不能为空";
  if (!RULE_ID_RE.test(trimmed)) return "规则 ID 仅支持小写字母、数字、点、下划线和中划线";
  return rules.some((rule) => rule.id === trimmed && rule.id !== currentId) ? `规则 ID "${trimmed}" 已存在` : undefined;
}

export function validateRuleDraft(rule: ForwardRule, rules: readonly ForwardRule[], currentId?: string): string[] {
  const messages: string[] = [];
  const idError = validateRuleId(rule.id, rules, currentId);
  if (idError) messages.push(idError);
  messages.push(...validateRuleMatch(rule.match ?? {}));
  rule.actions.forEach((action, index) => {
    const error = validateRuleAction(action, index);
    if (error) messages.push(error);
  });
  return messages;
}
