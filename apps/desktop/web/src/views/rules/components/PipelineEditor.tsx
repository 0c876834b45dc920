// The staged action pipeline: Resolve (the outlet), Request Actions, Response Actions. Every
// change reports the whole action list, ordered the way the engine applies it.
import { Badge, Box, Button, Flex, SegmentedControl, Text } from "@radix-ui/themes";
import type { ReactNode } from "react";
import {
  ACTION_METADATA,
  createStageDefaultAction,
  getActionHomeStage,
  getPipelineStageAvailableActionTypes,
  getResolveSelection,
  normalizePipelineActions,
  RESOLVE_SELECTION_LABELS,
  replaceResolveSelection,
  STAGE_CONFIG,
  type PipelineStage,
  type ResolveSelection,
} from "../model/pipeline";
import type { RuleAction, RuleActionType } from "../model/types";
import type { VariableSuggestion } from "../model/variables";
import { ActionCard } from "./ActionCard";
import type { StageScope } from "./actions/StageEditors";

function StageShell(props: { stage: keyof typeof STAGE_CONFIG; badge: string; muted?: boolean; children: ReactNode }) {
  const config = STAGE_CONFIG[props.stage];
  return (
    <Box className="stage-shell" id={config.anchorId} data-muted={!!props.muted} data-testid={`stage-${props.stage}`}>
      <Flex align="center" gap="2" mb="2">
        <span className="stage-number">{config.number}</span>
        <Box>
          <Text as="div" weight="bold" size="2">
            {config.title}
          </Text>
          <Text as="div" size="1" color="gray">
            {config.subtitle}
          </Text>
        </Box>
        <Flex flexGrow="1" />
        <Badge>{props.badge}</Badge>
      </Flex>
      <Flex direction="column" gap="2">
        {props.children}
      </Flex>
    </Box>
  );
}

function EmptyStage({ title, description }: { title: string; description: string }) {
  return (
    <Box className="empty-stage">
      <Text as="div" size="2">
        {title}
      </Text>
      <Text as="div" size="1" color="gray">
        {description}
      </Text>
    </Box>
  );
}

function AddActionButtons(props: { stage: PipelineStage; stageActions: RuleAction[]; disabled: boolean; onAdd(type: RuleActionType): void }) {
  const present = new Set(props.stageActions.map((action) => action.type));
  const missing = getPipelineStageAvailableActionTypes(props.stage).filter((type) => !present.has(type));
  if (missing.length === 0) return null;
  return (
    <Flex gap="2" wrap="wrap" align="center">
      <Text size="1" color="gray">
        添加阶段动作
      </Text>
      {missing.map((type) => (
        <Button key={type} size="1" variant="soft" disabled={props.disabled} onClick={() => props.onAdd(type)} data-testid={`add-action-${props.stage}-${type}`}>
          {ACTION_METADATA[type].label}
        </Button>
      ))}
    </Flex>
  );
}

const OUTLET_CHOICES: Array<[ResolveSelection, string]> = [
  ["pass_through", "Pass Through"],
  ["map_remote", "MapRemote"],
  ["map_local", "MapLocal"],
  ["reject", "Block"],
];

interface PlacedAction {
  action: RuleAction;
  position: number;
}

export interface PipelineEditorProps {
  actions: RuleAction[];
  readOnly: boolean;
  variableSuggestions: readonly VariableSuggestion[];
  onActionsChange(actions: RuleAction[]): void;
}

export function PipelineEditor({ actions, readOnly, variableSuggestions, onActionsChange }: PipelineEditorProps) {
  // Normalising rebuilds some actions (the DNS one always), so a card names its action by its
  // place in this ordered list, never by the object it was drawn from.
  const ordered = normalizePipelineActions(actions);
  const buckets: Record<PipelineStage, PlacedAction[]> = { request_actions: [], resolve: [], response_actions: [], finalize: [] };
  ordered.forEach((action, position) => buckets[getActionHomeStage(action)].push({ action, position }));
  const selection = getResolveSelection(ordered);
  const requestDisabled = selection === "map_local" || selection === "reject";
  const report = (next: RuleAction[]) => onActionsChange(normalizePipelineActions(next));
  const change = (position: number, next: RuleAction) => report(ordered.map((a, i) => (i === position ? next : a)));
  const remove = (position: number) => report(ordered.filter((_a, i) => i !== position));
  const add = (type: RuleActionType, stage: PipelineStage) => report([...ordered, createStageDefaultAction(type, stage)]);

  const cards = (list: PlacedAction[], cardReadOnly: boolean, stageScope?: StageScope) =>
    list.map(({ action, position }, index) => (
      <ActionCard
        key={action.id ?? `${action.type}-${index}`}
        action={action}
        readOnly={cardReadOnly}
        stageScope={stageScope}
        sequenceIndex={stageScope ? index + 1 : undefined}
        variableSuggestions={variableSuggestions}
        onChange={(next) => change(position, next)}
        onDelete={() => remove(position)}
      />
    ));

  const requestBadge = requestDisabled
    ? buckets.request_actions.length
      ? `${buckets.request_actions.length} 个动作 · 已禁用`
      : "已禁用"
    : `${buckets.request_actions.length} 个动作`;

  return (
    <Flex direction="column" gap="3" data-testid="pipeline-editor">
      <StageShell stage="resolve" badge={RESOLVE_SELECTION_LABELS[selection]}>
        <SegmentedControl.Root
          size="1"
          value={selection}
          onValueChange={(value) => !readOnly && report(replaceResolveSelection(ordered, value as ResolveSelection))}
          data-testid="resolve-selector"
        >
          {OUTLET_CHOICES.map(([value, label]) => (
            <SegmentedControl.Item key={value} value={value}>
              {label}
            </SegmentedControl.Item>
          ))}
        </SegmentedControl.Root>
        {buckets.resolve.length ? (
          cards(buckets.resolve, readOnly)
        ) : (
          <EmptyStage title="当前为 Pass Through" description="命中规则后继续使用原始请求出口，不额外改写目标地址。" />
        )}
      </StageShell>
      <StageShell stage="request_actions" badge={requestBadge} muted={requestDisabled}>
        {requestDisabled && (
          <Text size="1" color="amber">
            {selection === "map_local"
              ? "当前 Resolve 为 MapLocal，代理会直接构造本地响应，请求阶段动作已禁用。"
              : "当前 Resolve 为 Reject，请求不会继续发送到上游，请求阶段动作已禁用。"}
          </Text>
        )}
        {cards(buckets.request_actions, readOnly || requestDisabled, "request")}
        {!readOnly && (
          <AddActionButtons stage="request_actions" stageActions={buckets.request_actions.map((p) => p.action)} disabled={requestDisabled} onAdd={(t) => add(t, "request_actions")} />
        )}
      </StageShell>
      <StageShell stage="response_actions" badge={`${buckets.response_actions.length} 个动作`}>
        {buckets.response_actions.length === 0 && (
          <EmptyStage
            title="当前没有响应阶段动作"
            description="如果需要改响应状态码、Headers、Body，或者模拟慢响应、下载弱网、响应断点，可以在这里添加。"
          />
        )}
        {cards(buckets.response_actions, readOnly, "response")}
        {!readOnly && <AddActionButtons stage="response_actions" stageActions={buckets.response_actions.map((p) => p.action)} disabled={false} onAdd={(t) => add(t, "response_actions")} />}
      </StageShell>
      {buckets.finalize.length > 0 && cards(buckets.finalize, readOnly)}
    </Flex>
  );
}
