// The rule list: built-in rules fixed on top, the user's rules ordered by drag and drop.
import {
  closestCenter,
  DndContext,
  DragOverlay,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { ClockIcon, CopyIcon, DragHandleDots2Icon, PauseIcon, PlusIcon, TimerIcon, TrashIcon } from "@radix-ui/react-icons";
import { Badge, Box, Button, Flex, IconButton, ScrollArea, Switch, Text, Tooltip } from "@radix-ui/themes";
import { useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { isDesktopShell } from "../../../shell";
import { useScopedToast } from "../../../toast/Toaster";
import { createDefaultRule, generateRuleId } from "../model/defaults";
import { buildRuleMetrics, RULE_EDITOR_FOCUS_EVENT, type RuleMetric } from "../model/metrics";
import { buildMatchSummary, findUnreachableRules } from "../model/summaries";
import type { ForwardRule } from "../model/types";
import { useRulesStore } from "../rulesStore";
import { ConfirmDialog, deleteRuleRequest, type ConfirmRequest } from "./ConfirmDialog";

interface RuleItemProps {
  rule: ForwardRule;
  isSelected: boolean;
  isHighlighted: boolean;
  unreachableReason: string | undefined;
  handle?: ReactNode;
  onSelect(): void;
  onToggle(): void;
  onDelete(): void;
  onDuplicate(): void;
  onFocusMetric(metric: RuleMetric): void;
}

export function RuleItem(props: RuleItemProps) {
  const { rule, isSelected, isHighlighted, unreachableReason } = props;
  const summary = buildMatchSummary(rule.match ?? {});
  const locked = !!rule.builtin;
  return (
    <Box
      className="rule-item"
      data-selected={isSelected}
      data-highlighted={isHighlighted}
      data-dimmed={!rule.enabled || locked || !!unreachableReason}
      data-testid="rule-item"
      data-rule-id={rule.id}
      onClick={props.onSelect}
    >
      <Flex align="center" gap="2">
        <Flex align="center" gap="2" className="rule-item-heading">
          {props.handle}
          <Text weight="medium" size="2" truncate className="rule-item-title">
            {rule.description.trim() || "未命名规则"}
          </Text>
          {locked && <Badge color="gray">内置</Badge>}
          {!summary && <Badge color="amber">全局配置</Badge>}
          {unreachableReason && (
            <Tooltip content={unreachableReason}>
              <Badge color="red">当前顺序不可达</Badge>
            </Tooltip>
          )}
        </Flex>
        <IconButton
          size="1"
          variant="ghost"
          disabled={locked}
          aria-label="复制规则"
          data-testid="rule-duplicate"
          onClick={(e) => {
            e.stopPropagation();
            props.onDuplicate();
          }}
        >
          <CopyIcon />
        </IconButton>
        <IconButton
          size="1"
          variant="ghost"
          color="red"
          disabled={locked}
          aria-label="删除规则"
          data-testid="rule-delete"
          onClick={(e) => {
            e.stopPropagation();
            props.onDelete();
          }}
        >
          <TrashIcon />
        </IconButton>
        <Switch
          size="1"
          checked={rule.enabled}
          disabled={locked}
          data-testid="rule-enabled"
          onClick={(e) => e.stopPropagation()}
          onCheckedChange={() => props.onToggle()}
        />
      </Flex>
      <Text as="div" size="1" color="gray" truncate>
        {summary || "全局命中 · 捕获所有请求"}
      </Text>
      <Flex gap="1" wrap="wrap" mt="1">
        {buildRuleMetrics(rule).map((metric) => (
          <button
            key={metric.key}
            type="button"
            className="rule-metric"
            data-tone={metric.tone}
            onClick={(e) => {
              e.stopPropagation();
              props.onFocusMetric(metric);
            }}
          >
            {metric.icon && <MetricIcon icon={metric.icon} />}
            {metric.text}
          </button>
        ))}
      </Flex>
    </Box>
  );
}

function MetricIcon({ icon }: { icon: NonNullable<RuleMetric["icon"]> }) {
  const Icon = icon === "pause" ? PauseIcon : icon === "clock" ? ClockIcon : TimerIcon;
  return <Icon width={10} height={10} style={{ marginRight: 2, verticalAlign: "-1px" }} />;
}

function SortableRuleItem(props: Omit<RuleItemProps, "handle">) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id: props.rule.id });
  const style: CSSProperties = { transform: CSS.Transform.toString(transform), transition, opacity: isDragging ? 0.5 : 1 };
  const handle = (
    <span className="rule-drag-handle" data-testid="rule-drag-handle" aria-label="拖动排序" {...attributes} {...listeners} onClick={(e) => e.stopPropagation()}>
      <DragHandleDots2Icon />
    </span>
  );
  return (
    <div ref={setNodeRef} style={style}>
      <RuleItem {...props} handle={handle} />
    </div>
  );
}

function StaticRuleItem(props: Omit<RuleItemProps, "handle">) {
  return (
    <>
      <RuleItem
        {...props}
        handle={
          <span className="rule-drag-handle" data-disabled="true">
            <DragHandleDots2Icon />
          </span>
        }
      />
      <hr className="rule-separator" />
    </>
  );
}

const HIGHLIGHT_MS = 1200;

export function RuleList() {
  const rules = useRulesStore((s) => s.rules);
  const selectedRuleId = useRulesStore((s) => s.selectedRuleId);
  const store = useRulesStore.getState;
  const toast = useScopedToast();
  const [loaded, setLoaded] = useState(!isDesktopShell);
  const [highlighted, setHighlighted] = useState<string>();
  const [confirm, setConfirm] = useState<ConfirmRequest>();
  const [dragging, setDragging] = useState<string>();
  const listRef = useRef<HTMLDivElement>(null);
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const unreachable = useMemo(() => findUnreachableRules(rules), [rules]);

  useEffect(() => {
    if (!isDesktopShell) return;
    void store()
      .loadRules()
      .finally(() => setLoaded(true));
  }, [store]);

  // A rule named by the page's "ruleId" parameter is selected and shown once the list is loaded.
  useEffect(() => {
    if (!loaded) return;
    const url = new URL(window.location.href);
    const ruleId = url.searchParams.get("ruleId")?.trim();
    if (!ruleId) return;
    url.searchParams.delete("ruleId");
    window.history.replaceState(window.history.state, "", url.toString());
    if (!store().rules.some((rule) => rule.id === ruleId)) {
      toast.error(`规则 ${ruleId} 不存在`);
      return;
    }
    store().selectRule(ruleId);
    setHighlighted(ruleId);
    requestAnimationFrame(() =>
      listRef.current
        ?.querySelector(`[data-rule-id="${window.CSS.escape(ruleId)}"]`)
        ?.scrollIntoView({ behavior: "smooth", block: "center" }),
    );
    const timer = setTimeout(() => setHighlighted(undefined), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [loaded, store, toast]);

  const add = async () => {
    const rule = createDefaultRule();
    if (await store().addRule(rule)) store().selectRule(rule.id);
  };

  const duplicate = async (rule: ForwardRule) => {
    const copy: ForwardRule = { ...structuredClone(rule), id: generateRuleId(), description: `${rule.description} (副本)` };
    if (await store().addRule(copy)) store().selectRule(copy.id);
  };

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    setDragging(undefined);
    if (!over || active.id === over.id) return;
    const all = store().rules;
    const from = all.findIndex((rule) => rule.id === active.id);
    const to = all.findIndex((rule) => rule.id === over.id);
    if (from >= 0 && to >= 0 && !all[to]!.builtin) void store().reorderRules(from, to);
  };

  const itemProps = (rule: ForwardRule) => ({
    rule,
    isSelected: rule.id === selectedRuleId,
    isHighlighted: rule.id === highlighted,
    unreachableReason: unreachable.get(rule.id),
    onSelect: () => store().selectRule(rule.id),
    onToggle: () => void store().toggleRuleEnabled(rule.id),
    onDelete: () => setConfirm(deleteRuleRequest(rule.id, () => void store().deleteRule(rule.id))),
    onDuplicate: () => void duplicate(rule),
    onFocusMetric: (metric: RuleMetric) => {
      if (rule.id !== selectedRuleId) store().selectRule(rule.id);
      window.dispatchEvent(new CustomEvent(RULE_EDITOR_FOCUS_EVENT, { detail: { ruleId: rule.id, targetId: metric.targetId } }));
    },
  });

  const builtin = rules.filter((rule) => rule.builtin);
  const sortable = rules.filter((rule) => !rule.builtin);
  const draggedRule = rules.find((rule) => rule.id === dragging);

  return (
    <Flex direction="column" height="100%" data-testid="rule-list">
      <Flex align="center" gap="2" p="3">
        <Box>
          <Text as="div" weight="bold">
            转发规则
          </Text>
          <Text as="div" size="1" color="gray" data-testid="rule-count">
            {rules.length} 条规则
          </Text>
        </Box>
        <Flex flexGrow="1" />
        <Button size="1" onClick={() => void add()} data-testid="rule-add">
          <PlusIcon />
          添加
        </Button>
      </Flex>
      <ScrollArea ref={listRef} scrollbars="vertical" className="rule-list-scroll" style={{ flex: 1 }}>
        <Flex direction="column" gap="2" px="3" pb="3">
          {rules.length === 0 && (
            <Box py="6" style={{ textAlign: "center" }}>
              <Text as="div">暂无规则</Text>
              <Text as="div" size="1" color="gray">
                点击上方按钮添加
              </Text>
            </Box>
          )}
          {builtin.map((rule) => (
            <StaticRuleItem key={rule.id} {...itemProps(rule)} />
          ))}
          <DndContext
            sensors={sensors}
            collisionDetection={closestCenter}
            onDragStart={({ active }) => setDragging(String(active.id))}
            onDragCancel={() => setDragging(undefined)}
            onDragEnd={onDragEnd}
          >
            <SortableContext items={sortable.map((rule) => rule.id)} strategy={verticalListSortingStrategy}>
              {sortable.map((rule) => (
                <SortableRuleItem key={rule.id} {...itemProps(rule)} />
              ))}
            </SortableContext>
            <DragOverlay>{draggedRule ? <RuleItem {...itemProps(draggedRule)} /> : null}</DragOverlay>
          </DndContext>
        </Flex>
      </ScrollArea>
      <ConfirmDialog request={confirm} onClose={() => setConfirm(undefined)} />
    </Flex>
  );
}
