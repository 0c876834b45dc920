// The request- and response-stage editors: delay, DNS, breakpoint and rate limit.
import { PlusIcon, TrashIcon } from "@radix-ui/react-icons";
import { Box, Button, Card, Flex, IconButton, RadioCards, SegmentedControl, Select, Text, TextField } from "@radix-ui/themes";
import type { BreakpointAction, DelayRequestAction, DelayResponseAction, DnsResolveAction, RateLimitAction, SpeedLimit } from "../../model/types";
import { CommitTextField, leadingInteger, LiveTextField } from "./CommitFields";
import { FormField } from "../FormField";

interface EditorProps<A> {
  action: A;
  onChange(action: A): void;
  readOnly?: boolean;
}

export type StageScope = "request" | "response";

export function DelayEditor<A extends DelayRequestAction | DelayResponseAction>({ action, onChange, readOnly, phase }: EditorProps<A> & { phase: StageScope }) {
  const stage = phase === "request" ? "请求" : "响应";
  const delay = action.delayMs;
  const isRange = typeof delay === "object" && delay !== null;
  const commit = (text: string) => leadingInteger(text) ?? 0;
  return (
    <Flex direction="column" gap="3" data-testid="delay-editor">
      <Text size="1" color="gray">
        {phase === "request" ? "命中规则后会先等待，再把请求发送到最终出口。" : "命中规则后会先等待，再把响应回传给客户端。"}
      </Text>
      <FormField label={`${stage}延迟类型`}>
        <SegmentedControl.Root
          size="1"
          value={isRange ? "range" : "fixed"}
          onValueChange={(value) => !readOnly && onChange({ ...action, delayMs: value === "range" ? { min: 100, max: 500 } : 500 })}
        >
          <SegmentedControl.Item value="fixed">
            固定延迟
          </SegmentedControl.Item>
          <SegmentedControl.Item value="range">
            随机范围
          </SegmentedControl.Item>
        </SegmentedControl.Root>
      </FormField>
      {isRange ? (
        <Flex gap="3">
          <FormField label={`最小 ${stage}延迟 (ms)`}>
            <CommitTextField value={String(delay.min)} disabled={readOnly} testId="delay-min" onCommit={(t) => onChange({ ...action, delayMs: { ...delay, min: commit(t) } })} />
          </FormField>
          <FormField label={`最大 ${stage}延迟 (ms)`}>
            <CommitTextField value={String(delay.max)} disabled={readOnly} testId="delay-max" onCommit={(t) => onChange({ ...action, delayMs: { ...delay, max: commit(t) } })} />
          </FormField>
        </Flex>
      ) : (
        <FormField label={`${stage}延迟时间 (ms)`}>
          <CommitTextField value={String(delay ?? 0)} disabled={readOnly} testId="delay-fixed" onCommit={(t) => onChange({ ...action, delayMs: commit(t) })} />
        </FormField>
      )}
    </Flex>
  );
}

export function DnsEditor({ action, onChange, readOnly }: EditorProps<DnsResolveAction>) {
  const choose = (mode: string) => {
    if (mode === "default") {
      const { ip: _ip, ...rest } = action;
      onChange({ ...rest, mode: "default" });
    } else onChange({ ...action, mode: "custom" });
  };
  return (
    <Flex direction="column" gap="3" data-testid="dns-editor">
      <FormField label="DNS 解析阶段">
        <RadioCards.Root size="1" columns="2" value={action.mode} disabled={readOnly} onValueChange={choose}>
          <RadioCards.Item value="default">
            <Flex direction="column">
              <Text size="2" weight="bold">
                默认
              </Text>
              <Text size="1" color="gray">
                不改写结果，仅提示优先级：环境 DNS &gt; 全局 DNS &gt; 系统 DNS
              </Text>
            </Flex>
          </RadioCards.Item>
          <RadioCards.Item value="custom" data-testid="dns-custom">
            <Flex direction="column">
              <Text size="2" weight="bold">
                自定义 DNS
              </Text>
              <Text size="1" color="gray">
                命中规则后，对当前请求实际目标 host 生效，仅填写要解析到的 IP
              </Text>
            </Flex>
          </RadioCards.Item>
        </RadioCards.Root>
      </FormField>
      {action.mode === "custom" && (
        <>
          <Text size="1" color="gray">
            命中规则后优先使用该 IP，优先级高于环境 DNS、全局 DNS 和系统 DNS。
          </Text>
          <CommitTextField value={action.ip ?? ""} placeholder="127.0.0.1" disabled={readOnly} testId="dns-ip" onCommit={(ip) => onChange({ ...action, ip, mode: "custom" })} />
        </>
      )}
    </Flex>
  );
}

export const BREAKPOINT_OPERATORS: Array<[string, string]> = [
  ["eq", "=="],
  ["not_eq", "!="],
  ["contains", "contains"],
  ["not_contains", "not contains"],
  ["gt", ">"],
  ["gte", ">="],
  ["lt", "<"],
  ["lte", "<="],
  ["exists", "exists"],
];

export const DEFAULT_CONDITION = { field: "status", operator: "gte", value: "400" };

type Condition = { field?: string; operator?: string; value?: string; [extra: string]: unknown };

/** The time-out text as stored: 60 for nothing or 0, else clamped to 30..120 seconds. */
export function breakpointTimeoutFromText(text: string): number {
  const seconds = Number.parseInt(text, 10);
  if (!seconds) return 60;
  return Math.min(120, Math.max(30, seconds));
}

export function BreakpointEditor({ action, onChange, readOnly, stageScope }: EditorProps<BreakpointAction> & { stageScope?: StageScope }) {
  const stage = stageScope ?? action.mode ?? "both";
  const report = (next: BreakpointAction) => onChange({ ...next, mode: stageScope ?? next.mode ?? stage });
  const condition = action.condition ?? { logic: "and", conditions: [] };
  const conditions = (condition.conditions ?? []) as Condition[];
  const setConditions = (list: Condition[], logic = condition.logic ?? "and") => report({ ...action, condition: { ...condition, logic, conditions: list } });
  const setAt = (index: number, patch: Partial<Condition>) => setConditions(conditions.map((c, i) => (i === index ? { ...c, ...patch } : c)));
  return (
    <Flex direction="column" gap="3" data-testid="breakpoint-editor">
      {!stageScope && (
        <FormField label="断点阶段">
          <SegmentedControl.Root size="1" disabled={readOnly} value={stage} onValueChange={(mode) => !readOnly && report({ ...action, mode: mode as BreakpointAction["mode"] })}>
            <SegmentedControl.Item value="request">
              仅请求
            </SegmentedControl.Item>
            <SegmentedControl.Item value="response">
              仅响应
            </SegmentedControl.Item>
            <SegmentedControl.Item value="both">
              请求+响应
            </SegmentedControl.Item>
          </SegmentedControl.Root>
        </FormField>
      )}
      <FormField label="超时(秒)">
        <LiveTextField
          value={String(action.timeoutSec ?? 60)}
          disabled={readOnly}
          testId="breakpoint-timeout"
          onChange={(text) => report({ ...action, timeoutSec: breakpointTimeoutFromText(text) })}
        />
      </FormField>
      {stageScope === "response" && (
        <FormField label="条件">
          <Flex direction="column" gap="2">
            <Flex gap="2" align="center">
              <Select.Root size="1" value={condition.logic || "and"} disabled={readOnly} onValueChange={(logic) => setConditions(conditions, logic)}>
                <Select.Trigger aria-label="条件关系" />
                <Select.Content>
                  <Select.Item value="and">AND</Select.Item>
                  <Select.Item value="or">OR</Select.Item>
                </Select.Content>
              </Select.Root>
              <Button size="1" variant="soft" disabled={readOnly} data-testid="breakpoint-add-condition" onClick={() => setConditions([...conditions, { ...DEFAULT_CONDITION }])}>
                <PlusIcon /> 添加条件
              </Button>
            </Flex>
            {conditions.map((c, index) => (
              <Flex key={index} gap="2" align="center" data-testid="breakpoint-condition">
                <TextField.Root size="1" value={c.field ?? ""} placeholder="field (如 status / header:x-debug)" disabled={readOnly} onChange={(e) => setAt(index, { field: e.target.value })} />
                <Select.Root size="1" value={c.operator ?? "eq"} disabled={readOnly} onValueChange={(operator) => setAt(index, { operator })}>
                  <Select.Trigger aria-label="运算符" />
                  <Select.Content>
                    {BREAKPOINT_OPERATORS.map(([value, label]) => (
                      <Select.Item key={value} value={value}>
                        {label}
                      </Select.Item>
                    ))}
                  </Select.Content>
                </Select.Root>
                <TextField.Root size="1" value={c.value ?? ""} placeholder="value" disabled={readOnly || c.operator === "exists"} onChange={(e) => setAt(index, { value: e.target.value })} />
                <IconButton size="1" variant="ghost" color="red" aria-label="删除条件" disabled={readOnly} onClick={() => setConditions(conditions.filter((_, i) => i !== index))}>
                  <TrashIcon />
                </IconButton>
              </Flex>
            ))}
          </Flex>
        </FormField>
      )}
    </Flex>
  );
}

type Preset = "high_4g" | "low_4g" | "3g" | "offline" | "clear";

export const PRESET_LABELS: Record<Preset, string> = { high_4g: "高速4G", low_4g: "低速4G", "3g": "3G", offline: "离线", clear: "清空" };
export const PRESET_SPEEDS: Partial<Record<Preset, SpeedLimit>> = {
  high_4g: { max: 10000, burst: 20000 },
  low_4g: { max: 3000, burst: 6000 },
  "3g": { max: 384, burst: 768 },
};
const PRESET_ORDER: Preset[] = ["high_4g", "low_4g", "3g", "offline", "clear"];

const isSameSpeed = (a: SpeedLimit, b: SpeedLimit) => a.max === b.max && (a.burst ?? undefined) === (b.burst ?? undefined);

export function getSelectedPreset(action: RateLimitAction, field: "requestSpeed" | "responseSpeed"): Preset | undefined {
  if (action.mode === "offline") return "offline";
  const speed = action[field];
  if (!speed) return "clear";
  return (Object.keys(PRESET_SPEEDS) as Preset[]).find((preset) => isSameSpeed(PRESET_SPEEDS[preset]!, speed));
}

export function RateLimitEditor({ action, onChange, readOnly, stageScope }: EditorProps<RateLimitAction> & { stageScope?: StageScope }) {
  const field = stageScope === "response" ? "responseSpeed" : "requestSpeed";
  const other = field === "responseSpeed" ? "requestSpeed" : "responseSpeed";
  const speed = action[field] ?? undefined;
  const offline = action.mode === "offline";
  const selected = getSelectedPreset(action, field);
  const report = (next: RateLimitAction) => {
    const out = { ...next };
    if (stageScope) delete out[other];
    for (const key of ["requestSpeed", "responseSpeed"] as const) if (out[key] === undefined) delete out[key];
    onChange(out);
  };
  const applyPreset = (preset: Preset) => {
    if (preset === "offline") report({ ...action, mode: "offline", [field]: speed ?? { max: 1000, burst: 2000 } });
    else if (preset === "clear") report({ ...action, mode: "throttle", [field]: undefined });
    else report({ ...action, mode: "throttle", [field]: { ...PRESET_SPEEDS[preset]! } });
  };
  const commitNumber = (part: "max" | "burst", text: string) => {
    const value = leadingInteger(text);
    let next: SpeedLimit | undefined;
    if (part === "max") next = text.trim() === "" ? undefined : { ...(speed ?? { max: 0 }), max: value ?? 0 };
    else if (!speed) next = undefined;
    else if (text.trim() === "") next = { max: speed.max };
    else next = { ...speed, burst: value ?? 0 };
    report({ ...action, mode: "throttle", [field]: next });
  };
  const shown = (n: number | null | undefined) => (n ? String(n) : "");
  return (
    <Flex direction="column" gap="3" data-testid="rate-limit-editor">
      <FormField label="弱网预设">
        <Flex gap="2" wrap="wrap">
          {PRESET_ORDER.map((preset) => (
            <Button
              key={preset}
              size="1"
              variant={selected === preset ? "solid" : "soft"}
              color={preset === "offline" ? "red" : undefined}
              disabled={readOnly}
              data-testid={`preset-${preset}`}
              data-selected={selected === preset}
              onClick={() => applyPreset(preset)}
            >
              {PRESET_LABELS[preset]}
            </Button>
          ))}
        </Flex>
      </FormField>
      {offline && (
        <Text size="1" color="red">
          {stageScope === "response" ? "该动作会在响应阶段中断传输，模拟下载中断或离线。" : "该动作会在代理侧直接返回 503，不连接目标服务器。"}
        </Text>
      )}
      <Box>
        <Text as="div" size="1" weight="medium" mb="1">
          {field === "responseSpeed" ? "响应限速" : "请求限速"}
        </Text>
        <Flex gap="3">
          <FormField label="最大 (kbps)">
            <CommitTextField value={shown(speed?.max)} disabled={readOnly || offline} testId="speed-max" onCommit={(t) => commitNumber("max", t)} />
          </FormField>
          <FormField label="突发 (kbps)">
            <CommitTextField value={shown(speed?.burst)} disabled={readOnly || offline} testId="speed-burst" onCommit={(t) => commitNumber("burst", t)} />
          </FormField>
        </Flex>
      </Box>
    </Flex>
  );
}

export function Section({ title, note, children }: { title: string; note: string; children: React.ReactNode }) {
  return (
    <Card size="1">
      <Text as="div" size="2" weight="bold">
        {title}
      </Text>
      <Text as="div" size="1" color="gray" mb="2">
        {note}
      </Text>
      {children}
    </Card>
  );
}
