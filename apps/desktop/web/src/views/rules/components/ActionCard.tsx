// One action of the pipeline: its label, summary and switch, and a small form. The full forms
// of each kind come later; meanwhile every field is reachable through the action's JSON.
import { TrashIcon } from "@radix-ui/react-icons";
import { Badge, Box, Flex, IconButton, Switch, Text, TextArea, TextField } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { ACTION_METADATA, buildActionEditorDomId } from "../model/pipeline";
import { getActionSummary } from "../model/summaries";
import type { RuleAction, UpstreamProxyAction } from "../model/types";

function getActionSecondaryHint(action: RuleAction): string | undefined {
  if (action.type === "rate_limit" && action.requestSpeed && action.responseSpeed) {
    return "当前限速动作同时配置了请求与响应方向，建议拆分为两个阶段动作。";
  }
  if (action.type === "breakpoint" && (action.mode ?? "both") === "both") return "当前断点同时作用于请求与响应，建议拆分为两个阶段动作。";
  if (action.type === "rate_limit" && action.mode === "offline") {
    return !action.requestSpeed && action.responseSpeed ? "当前模式会在响应阶段中断传输。" : "当前模式会直接返回 503，不会继续发送到上游。";
  }
  if (action.type === "forward") return "MapLocal 会直接生成本地响应，但仍可进入后续响应阶段。";
  if (action.type === "select_upstream_proxy" && action.auth) return "当前代理会携带用户名密码认证。";
  return undefined;
}

// The JSON shown for editing leaves out what the card does not let one change there: the type, the
// id, the switch, and an upstream proxy's password (never shown in clear).
function editableJson(action: RuleAction): string {
  const { type: _t, id: _i, enabled: _e, ...fields } = action;
  if (action.type === "select_upstream_proxy" && action.auth) {
    (fields as Partial<UpstreamProxyAction>).auth = { username: action.auth.username };
  }
  return JSON.stringify(fields, null, 2);
}

function applyJson(action: RuleAction, text: string): RuleAction | string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    return `JSON 格式无效: ${(error as Error).message}`;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return "JSON 必须是对象";
  const next = { ...(parsed as object), type: action.type, id: action.id, enabled: action.enabled } as RuleAction;
  if (action.type === "select_upstream_proxy" && next.type === "select_upstream_proxy" && next.auth && action.auth?.password) {
    next.auth = { ...next.auth, password: action.auth.password };
  }
  return next;
}

function RawJsonEditor({ action, readOnly, onChange }: { action: RuleAction; readOnly: boolean; onChange(a: RuleAction): void }) {
  const [text, setText] = useState(() => editableJson(action));
  const [error, setError] = useState<string>();
  useEffect(() => {
    setText(editableJson(action));
    setError(undefined);
  }, [action]);
  return (
    <Box>
      <TextArea
        size="1"
        rows={Math.min(10, text.split("\n").length)}
        value={text}
        disabled={readOnly}
        className="action-json"
        data-testid="action-json"
        onChange={(e) => setText(e.target.value)}
        onBlur={() => {
          const next = applyJson(action, text);
          if (typeof next === "string") setError(next);
          else if (JSON.stringify(next) !== JSON.stringify(action)) onChange(next);
        }}
      />
      {error && (
        <Text size="1" color="red">
          {error}
        </Text>
      )}
    </Box>
  );
}

function UpstreamProxyFields({ action, readOnly, onChange }: { action: UpstreamProxyAction; readOnly: boolean; onChange(a: RuleAction): void }) {
  const auth = action.auth ?? undefined;
  const setAuth = (patch: Partial<{ username: string; password: string }>) => {
    const next = { username: auth?.username ?? "", password: auth?.password, ...patch };
    onChange({ ...action, auth: next.username || next.password ? next : null });
  };
  return (
    <Flex gap="2" wrap="wrap">
      <TextField.Root size="1" placeholder="用户名" value={auth?.username ?? ""} disabled={readOnly} onChange={(e) => setAuth({ username: e.target.value })} />
      <TextField.Root
        size="1"
        type="password"
        placeholder="密码"
        autoComplete="off"
        value={auth?.password ?? ""}
        disabled={readOnly}
        data-testid="upstream-password"
        onChange={(e) => setAuth({ password: e.target.value })}
      />
    </Flex>
  );
}

export interface ActionCardProps {
  action: RuleAction;
  readOnly: boolean;
  sequenceIndex?: number;
  onChange(action: RuleAction): void;
  onDelete(): void;
}

export function ActionCard({ action, readOnly, sequenceIndex, onChange, onDelete }: ActionCardProps) {
  const meta = ACTION_METADATA[action.type];
  const enabled = action.enabled !== false;
  const hint = getActionSecondaryHint(action);
  return (
    <Box className="action-card" id={action.id ? buildActionEditorDomId(action.id) : undefined} data-testid={`action-card-${action.type}`}>
      <Flex align="center" gap="2">
        {sequenceIndex !== undefined && <Badge variant="outline">{sequenceIndex}</Badge>}
        <Text weight="medium" size="2">
          {meta?.label ?? action.type}
        </Text>
        {!enabled && <Badge color="gray">已禁用</Badge>}
        <Flex flexGrow="1" />
        <Text size="1">启用</Text>
        <Switch size="1" checked={enabled} disabled={readOnly} onCheckedChange={(checked) => onChange({ ...action, enabled: checked })} />
        <IconButton size="1" variant="ghost" color="red" disabled={readOnly} aria-label="删除动作" onClick={onDelete}>
          <TrashIcon />
        </IconButton>
      </Flex>
      <Text as="div" size="1" color="gray">
        {getActionSummary(action) || meta?.description}
      </Text>
      {hint && (
        <Text as="div" size="1" color="amber">
          {hint}
        </Text>
      )}
      <Flex direction="column" gap="2" mt="2">
        {action.type === "select_upstream_proxy" && <UpstreamProxyFields action={action} readOnly={readOnly} onChange={onChange} />}
        <RawJsonEditor action={action} readOnly={readOnly} onChange={onChange} />
      </Flex>
    </Box>
  );
}
