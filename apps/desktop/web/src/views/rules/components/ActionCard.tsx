// One action of the pipeline: its label, summary, hint and switch, and the form of its kind.
import { TrashIcon } from "@radix-ui/react-icons";
import { Badge, Box, Flex, IconButton, Switch, Text } from "@radix-ui/themes";
import { ACTION_METADATA, buildActionEditorDomId } from "../model/pipeline";
import { getActionSecondaryHint, getActionSummary } from "../model/summaries";
import type { RuleAction } from "../model/types";
import type { VariableSuggestion } from "../model/variables";
import { ActionEditor } from "./actions/ActionEditor";
import type { StageScope } from "./actions/StageEditors";

export interface ActionCardProps {
  action: RuleAction;
  readOnly: boolean;
  stageScope?: StageScope;
  sequenceIndex?: number;
  variableSuggestions: readonly VariableSuggestion[];
  onChange(action: RuleAction): void;
  onDelete(): void;
}

export function ActionCard({ action, readOnly, stageScope, sequenceIndex, variableSuggestions, onChange, onDelete }: ActionCardProps) {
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
      <Text as="div" size="1" color="gray" data-testid="action-summary">
        {getActionSummary(action) || meta?.description}
      </Text>
      {hint && (
        <Text as="div" size="1" color="amber" data-testid="action-hint">
          {hint}
        </Text>
      )}
      <Box mt="2">
        <ActionEditor action={action} onChange={onChange} stageScope={stageScope} variableSuggestions={variableSuggestions} readOnly={readOnly} />
      </Box>
    </Box>
  );
}
