// Texts a rule card and an action card show.
import { summarizeModifyRequestAction as summarizeModifyOperations } from "./modifyOperations";
import { ACTION_METADATA } from "./pipeline";
import type { DelayMs, ForwardRule, PortMatcher, RuleAction, RuleMatchConfig } from "./types";

export function getPortValue(port: PortMatcher | null | undefined): string {
  if (!port) return "";
  if (port.type === "range" && Array.isArray(port.value)) return `${port.value[0]}-${port.value[1]}`;
  if (Array.isArray(port.value)) return port.value.join(",");
  return String(port.value);
}

export function domainsOf(match: RuleMatchConfig) {
  if (match.domains && match.domains.length > 0) return match.domains;
  return match.domain ? [match.domain] : [];
}

/** Empty for a global rule: one without domain, path, method and port. */
export function buildMatchSummary(match: RuleMatchConfig): string {
  const parts: string[] = [];
  const domain = domainsOf(match)[0];
  if (domain) parts.push(`域名:${domain.value}`);
  if (match.path) parts.push(`路径:${match.path.value}`);
  if (match.method) parts.push(`方法:${[match.method.value].flat().join(",")}`);
  if (match.port) parts.push(`端口:${getPortValue(match.port)}`);
  return parts.join(" · ");
}

const delayText = (delay: DelayMs) => (typeof delay === "number" ? `${delay}` : `${delay.min}-${delay.max}`);
const present = (value: unknown) => value !== undefined && value !== null;

export function getActionSummary(action: RuleAction): string {
  switch (action.type) {
    case "map_remote":
      return action.target || "未配置远程目标";
    case "forward":
      if (action.subType === "local_file") return action.filePath || "未配置本地文件";
      if (action.subType === "local_dir") return action.filePath || "未配置本地目录";
      return present(action.content) ? "静态内容已配置" : "未配置静态内容";
    case "modify_request":
    case "modify_response":
      return summarizeModifyOperations(action);
    case "select_upstream_proxy": {
      const scheme = action.proxyType === "Socks5" ? "SOCKS5" : String(action.proxyType ?? "").toUpperCase();
      return `${scheme}://${action.host || "未配置主机"}:${action.port || 0}`;
    }
    case "delay_request":
      return `延迟 ${delayText(action.delayMs)}ms 后发送`;
    case "delay_response":
      return `延迟 ${delayText(action.delayMs)}ms`;
    case "reject":
      return `返回 ${action.status}${action.reason ? ` · ${action.reason}` : ""}`;
    case "rate_limit": {
      const onlyResponse = !present(action.requestSpeed) && present(action.responseSpeed);
      if (action.mode === "offline") return onlyResponse ? "模拟响应离线，中断响应传输" : "模拟请求离线，直接终止出站请求";
      const parts: string[] = [];
      if (action.requestSpeed) parts.push(`请求 ${action.requestSpeed.max}kbps`);
      if (action.responseSpeed) parts.push(`响应 ${action.responseSpeed.max}kbps`);
      return parts.join(" · ") || "未配置限速";
    }
    case "breakpoint":
      return `阶段 ${action.mode ?? "both"} · 超时 ${action.timeoutSec ?? 60}s`;
    case "dns_resolve":
      return action.mode === "custom" ? `强制解析到 ${action.ip || "未设置 IP"}` : "使用默认 DNS 解析顺序";
    default:
      return ACTION_METADATA[(action as RuleAction).type]?.description ?? "";
  }
}

const isTerminal = (action: RuleAction) =>
  action.enabled !== false &&
  (action.type === "reject" ||
    (action.type === "forward" && action.subType === "content") ||
    (action.type === "rate_limit" && action.mode === "offline"));

/** The rules an enabled, global, terminal rule earlier in the list keeps from ever matching. */
export function findUnreachableRules(rules: readonly ForwardRule[]): Map<string, string> {
  const unreachable = new Map<string, string>();
  let blocker: ForwardRule | undefined;
  for (const rule of rules) {
    if (blocker) {
      if (rule.enabled) {
        const name = blocker.description.trim() || blocker.id;
        unreachable.set(rule.id, `前序规则「${name}」是启用中的全局终止规则，后续规则当前顺序下不会命中。`);
      }
    } else if (rule.enabled && !buildMatchSummary(rule.match ?? {}) && rule.actions.some(isTerminal)) {
      blocker = rule;
    }
  }
  return unreachable;
}

/** A second line on an action card that points out a surprising setting. */
export function getActionSecondaryHint(action: RuleAction): string | undefined {
  if (action.type === "rate_limit" && present(action.requestSpeed) && present(action.responseSpeed)) {
    return "当前限速动作同时配置了请求与响应方向，建议拆分为两个阶段动作。";
  }
  if (action.type === "breakpoint" && (action.mode ?? "both") === "both") return "当前断点同时作用于请求与响应，建议拆分为两个阶段动作。";
  if (action.type === "rate_limit" && action.mode === "offline") {
    return !present(action.requestSpeed) && present(action.responseSpeed) ? "当前模式会在响应阶段中断传输。" : "当前模式会直接返回 503，不会继续发送到上游。";
  }
  if (action.type === "forward") return "MapLocal 会直接生成本地响应，但仍可进入后续响应阶段。";
  if (action.type === "select_upstream_proxy" && action.auth) return "当前代理会携带用户名密码认证。";
  return undefined;
}
