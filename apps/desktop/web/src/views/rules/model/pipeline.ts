// The staged action pipeline: where each action lives, the order the engine applies them in,
// and the outlet ("resolve") choice of a rule.
import { normalizeDnsActions } from "./conversion";
import { createDefaultAction, generateActionId } from "./defaults";
import type { RuleAction, RuleActionType } from "./types";

export type PipelineStage = "request_actions" | "resolve" | "response_actions" | "finalize";
export type ResolveSelection = "pass_through" | "map_remote" | "map_local" | "reject";

export const ACTION_METADATA: Record<RuleActionType, { label: string; description: string }> = {
  map_remote: { label: "MapRemote", description: "将请求转发到远程服务" },
  forward: { label: "MapLocal", description: "映射本地文件/目录或直接返回内容" },
  modify_request: { label: "修改请求", description: "按动作列表改写请求的 Method、URL、Headers 与 Body" },
  modify_response: { label: "修改响应", description: "按动作列表改写响应的状态码、Headers 与 Body" },
  reject: { label: "拒绝", description: "拒绝请求并返回指定状态码" },
  rate_limit: { label: "速率限制", description: "限制请求或响应的传输速率" },
  delay_request: { label: "Delay Request", description: "在发送请求前增加延迟" },
  delay_response: { label: "Delay Response", description: "在返回响应前添加延迟" },
  breakpoint: { label: "断点", description: "在请求前/响应前暂停并允许交互修改" },
  dns_resolve: { label: "DNS解析", description: "覆盖DNS解析结果" },
  select_upstream_proxy: { label: "Upstream Proxy", description: "为命中的请求单独指定上游代理出口" },
};

export const STAGE_CONFIG = {
  resolve: { number: 1, title: "Resolve", subtitle: "选择请求最终出口", anchorId: "resolve-section" },
  request_actions: {
    number: 2,
    title: "Request Actions",
    subtitle: "Resolve 确认出口后，再决定是否改写出站请求",
    anchorId: "request-actions-section",
  },
  response_actions: {
    number: 3,
    title: "Response Actions",
    subtitle: "在响应回到客户端前进行修改",
    anchorId: "response-actions-section",
  },
} as const;

const STAGE_ACTION_TYPES: Record<PipelineStage, RuleActionType[]> = {
  request_actions: ["dns_resolve", "select_upstream_proxy", "modify_request", "delay_request", "rate_limit", "breakpoint"],
  resolve: ["map_remote", "forward", "reject"],
  response_actions: ["modify_response", "delay_response", "rate_limit", "breakpoint"],
  finalize: ["breakpoint"],
};

export const getPipelineStageAvailableActionTypes = (stage: PipelineStage) => STAGE_ACTION_TYPES[stage];

const hasSpeed = (value: unknown) => value !== undefined && value !== null;

export function getActionHomeStage(action: RuleAction): PipelineStage {
  return placeOf(action).stage;
}

export function getActionOrderWeight(action: RuleAction): number {
  return placeOf(action).weight;
}

function placeOf(action: RuleAction): { stage: PipelineStage; weight: number } {
  switch (action.type) {
    case "map_remote":
      return { stage: "resolve", weight: 10 };
    case "forward":
      return { stage: "resolve", weight: 20 };
    case "reject":
      return { stage: "resolve", weight: 30 };
    case "dns_resolve":
      return { stage: "request_actions", weight: 40 };
    case "select_upstream_proxy":
      return { stage: "request_actions", weight: 45 };
    case "modify_request":
      return { stage: "request_actions", weight: 50 };
    case "delay_request":
      return { stage: "request_actions", weight: 55 };
    case "rate_limit":
      return !hasSpeed(action.requestSpeed) && hasSpeed(action.responseSpeed)
        ? { stage: "response_actions", weight: 88 }
        : { stage: "request_actions", weight: 60 };
    case "breakpoint":
      return action.mode === "response" ? { stage: "response_actions", weight: 90 } : { stage: "request_actions", weight: 70 };
    case "modify_response":
      return { stage: "response_actions", weight: 80 };
    case "delay_response":
      return { stage: "response_actions", weight: 84 };
    default:
      return { stage: "request_actions", weight: 79 };
  }
}

/** The order the engine applies the actions in: one DNS action first, then by weight (stable). */
export function normalizePipelineActions(actions: readonly RuleAction[]): RuleAction[] {
  return normalizeDnsActions(actions)
    .map((action, index) => ({ action, index }))
    .sort((a, b) => getActionOrderWeight(a.action) - getActionOrderWeight(b.action) || a.index - b.index)
    .map(({ action }) => action);
}

export const isResolveAction = (action: RuleAction) =>
  action.type === "map_remote" || action.type === "forward" || action.type === "reject";

const SELECTION_OF: Partial<Record<RuleActionType, ResolveSelection>> = {
  map_remote: "map_remote",
  forward: "map_local",
  reject: "reject",
};

export function getResolveSelection(actions: readonly RuleAction[]): ResolveSelection {
  const first = normalizePipelineActions(actions).find(isResolveAction);
  return first ? SELECTION_OF[first.type]! : "pass_through";
}

export function resolveSelectionToActionType(selection: Exclude<ResolveSelection, "pass_through">): RuleActionType {
  return selection === "map_local" ? "forward" : selection;
}

export const RESOLVE_SELECTION_LABELS: Record<ResolveSelection, string> = {
  pass_through: "Pass Through",
  map_remote: "MapRemote",
  map_local: "MapLocal",
  reject: "Reject",
};

export function createStageDefaultAction(type: RuleActionType, stage: PipelineStage): RuleAction {
  const id = generateActionId();
  if (type === "breakpoint") {
    const mode = stage === "response_actions" ? "response" : stage === "finalize" ? "both" : "request";
    return { id, enabled: true, type, mode, timeoutSec: 60, condition: { logic: "and", conditions: [] } };
  }
  if (type === "rate_limit") {
    const speed = { max: 1000, burst: 2000 };
    return stage === "response_actions"
      ? { id, enabled: true, type, mode: "throttle", responseSpeed: speed }
      : { id, enabled: true, type, mode: "throttle", requestSpeed: speed };
  }
  return createDefaultAction(type, id);
}

export function replaceResolveSelection(actions: readonly RuleAction[], selection: ResolveSelection): RuleAction[] {
  const kept: RuleAction[] = actions.filter((action) => !isResolveAction(action));
  if (selection !== "pass_through") kept.push(createDefaultAction(resolveSelectionToActionType(selection)));
  return normalizePipelineActions(kept);
}

/** Of several resolve actions only the last of the ordered list is kept; undefined when there is one or none. */
export function keepLastResolveAction(actions: readonly RuleAction[]): RuleAction[] | undefined {
  const ordered = normalizePipelineActions(actions);
  const resolves = ordered.filter(isResolveAction);
  if (resolves.length <= 1) return undefined;
  const last = resolves[resolves.length - 1];
  return ordered.filter((action) => !isResolveAction(action) || action === last);
}

export const buildActionEditorDomId = (id: string) => `rule-editor-action-${id}`;
