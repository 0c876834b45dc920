// The left column: one card per waiting hit, in store order, each with its countdown.
import { Badge, Box, Flex, Spinner, Text } from "@radix-ui/themes";
import type { BreakpointHitEvent } from "../../bindings";
import { getStageUiMeta, hitTitle, toBreakpointPendingView } from "./hitModel";

function HitCard({ hit, now, selected, onSelect }: { hit: BreakpointHitEvent; now: number; selected: boolean; onSelect(): void }) {
  const view = toBreakpointPendingView(hit, now);
  const meta = getStageUiMeta(hit.stage);
  const request = hit.stage === "request";
  const detail = request ? `Method ${hit.request?.method || "-"}` : `Status ${hit.response?.status_code ?? "-"}`;
  return (
    <button
      type="button"
      className="bp-card"
      data-testid="bp-hit"
      data-hit-id={hit.hit_id}
      data-selected={selected || undefined}
      data-accent-color={selected ? meta.accent : undefined}
      onClick={onSelect}
    >
      <Flex gap="1" wrap="wrap">
        <Badge color={meta.accent} size="1">{meta.title}</Badge>
        {request && hit.redirect_context && <Badge color="amber" size="1">重定向链路</Badge>}
      </Flex>
      <Text as="div" size="2" weight="medium" className="bp-card-title" title={hitTitle(hit)}>
        {hitTitle(hit)}
      </Text>
      <Flex gap="2" align="center" className="bp-card-meta">
        <Text size="1" color="gray">{detail}</Text>
        <Text size="1" color="gray">timeout {hit.timeout_sec}s</Text>
        <Flex gap="1" align="center" title={view.stageLabel}>
          <Spinner size="1" />
          <Text size="1" data-testid="bp-remaining">{view.remainingSec}s</Text>
        </Flex>
      </Flex>
      <Box className="bp-card-bar">
        <Box className="bp-card-bar-fill" data-testid="bp-progress" style={{ width: `${Math.round(view.progress * 100)}%` }} />
      </Box>
    </button>
  );
}

export function HitList({ pending, selectedId, now, onSelect }: { pending: BreakpointHitEvent[]; selectedId?: string; now: number; onSelect(id: string): void }) {
  return (
    <Flex direction="column" className="bp-list" data-testid="bp-list">
      <Box className="bp-list-cards">
        {pending.map((hit) => (
          <HitCard key={hit.hit_id} hit={hit} now={now} selected={hit.hit_id === selectedId} onSelect={() => onSelect(hit.hit_id)} />
        ))}
      </Box>
      <Box className="bp-list-footer">
        <Text as="div" size="1" data-testid="bp-count">待处理断点, 共 {pending.length} 条</Text>
        <Text as="div" size="1" color="gray">按优先级与命中时间排序</Text>
      </Box>
    </Flex>
  );
}
