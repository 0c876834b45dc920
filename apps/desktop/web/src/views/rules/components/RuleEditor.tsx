// The editor of the selected rule. Edits go into a draft, kept in local storage until saved.
import { ArrowLeftIcon } from "@radix-ui/react-icons";
import { Badge, Box, Button, Flex, IconButton, ScrollArea, Switch, Text, TextField } from "@radix-ui/themes";
import { useCallback, useDeferredValue, useEffect, useRef, useState } from "react";
import { useScopedToast } from "../../../toast/Toaster";
import { normalizeDnsActions, validateRuleDnsAction } from "../model/conversion";
import { loadDraft, removeDraft, saveDraft } from "../model/drafts";
import { RULE_EDITOR_FOCUS_EVENT, type RuleEditorFocusDetail } from "../model/metrics";
import { isResolveAction, keepLastResolveAction } from "../model/pipeline";
import { buildMatchSummary } from "../model/summaries";
import type { ForwardRule } from "../model/types";
import { validateRuleDraft } from "../model/validation";
import { buildDynamicVars, buildVariableSuggestions, convertWildcardsToTemplates } from "../model/variables";
import { useRulesStore } from "../rulesStore";
import { ConfirmDialog, deleteRuleRequest, type ConfirmRequest } from "./ConfirmDialog";
import { MatcherEditor } from "./MatcherEditor";
import { PipelineEditor } from "./PipelineEditor";

const FLASH_MS = 1600;
const PENDING_FOCUS_DELAY_MS = 120;
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The top-level fields of the draft that differ from the saved rule (actions compared normalised). */
function buildPatch(draft: ForwardRule, saved: ForwardRule): Partial<ForwardRule> {
  const patch: Record<string, unknown> = {};
  for (const key of new Set([...Object.keys(draft), ...Object.keys(saved)])) {
    const [mine, theirs] =
      key === "actions" ? [normalizeDnsActions(draft.actions), normalizeDnsActions(saved.actions)] : [draft[key], saved[key]];
    if (!same(mine, theirs)) patch[key] = draft[key];
  }
  return patch as Partial<ForwardRule>;
}

function useFocusFlash(ruleId: string | undefined, draftReady: boolean) {
  const pending = useRef<RuleEditorFocusDetail | undefined>(undefined);
  const restore = useRef<{ element: HTMLElement; timer: ReturnType<typeof setTimeout> } | undefined>(undefined);

  const flash = useCallback((targetId: string) => {
    requestAnimationFrame(() => {
      const element = document.getElementById(targetId);
      if (!element) return;
      if (restore.current) {
        clearTimeout(restore.current.timer);
        restore.current.element.classList.remove("rule-editor-flash");
      }
      element.scrollIntoView({ behavior: "smooth", block: "start" });
      element.classList.add("rule-editor-flash");
      const timer = setTimeout(() => element.classList.remove("rule-editor-flash"), FLASH_MS);
      restore.current = { element, timer };
    });
  }, []);

  useEffect(() => {
    const onFocus = (event: Event) => {
      const detail = (event as CustomEvent<RuleEditorFocusDetail>).detail;
      if (!detail) return;
      if (detail.ruleId === ruleId && draftReady) flash(detail.targetId);
      else pending.current = detail;
    };
    window.addEventListener(RULE_EDITOR_FOCUS_EVENT, onFocus);
    return () => window.removeEventListener(RULE_EDITOR_FOCUS_EVENT, onFocus);
  }, [ruleId, draftReady, flash]);

  useEffect(() => {
    const waiting = pending.current;
    if (!draftReady || !waiting || waiting.ruleId !== ruleId) return;
    const { targetId } = waiting;
    pending.current = undefined;
    const timer = setTimeout(() => flash(targetId), PENDING_FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [ruleId, draftReady, flash]);
}

export function RuleEditor() {
  const selectedRuleId = useRulesStore((s) => s.selectedRuleId);
  const rules = useRulesStore((s) => s.rules);
  const saved = rules.find((rule) => rule.id === selectedRuleId);
  const toast = useScopedToast();
  const [draft, setDraft] = useState<ForwardRule>();
  const [missingSecrets, setMissingSecrets] = useState<string[]>([]);
  const [editingDescription, setEditingDescription] = useState(false);
  const [pendingInvalid, setPendingInvalid] = useState(false);
  const [confirm, setConfirm] = useState<ConfirmRequest>();
  const [multipleResolve, setMultipleResolve] = useState(false);
  const deferred = useDeferredValue(draft);
  const draftReady = !!draft && draft.id === selectedRuleId;
  useFocusFlash(selectedRuleId, draftReady);

  // A new rule opens its stored draft when there is one, else a copy of the saved rule.
  useEffect(() => {
    if (!saved) {
      setDraft(undefined);
      return;
    }
    const restored = loadDraft(localStorage, saved);
    setDraft(restored?.draft ?? structuredClone(saved));
    setMissingSecrets(restored?.missingSecrets ?? []);
    setEditingDescription(false);
    if (restored) toast.info("已恢复未保存的草稿", { description: "点击保存以应用更改" });
    // Only a change of the open rule reloads the draft.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [saved?.id]);

  // The saved enabled flag is the truth for the draft too.
  useEffect(() => {
    if (saved) setDraft((d) => (d && d.id === saved.id && d.enabled !== saved.enabled ? { ...d, enabled: saved.enabled } : d));
  }, [saved?.id, saved?.enabled, saved]);

  const edit = useCallback((patch: Partial<ForwardRule>) => {
    setDraft((current) => {
      if (!current) return current;
      const next = { ...current, ...patch };
      saveDraft(localStorage, next);
      return next;
    });
  }, []);

  const readOnly = !!draft?.builtin;
  const resolveCount = draft?.actions.filter(isResolveAction).length ?? 0;
  useEffect(() => {
    if (!draft || readOnly) return;
    const kept = keepLastResolveAction(draft.actions);
    setMultipleResolve(!!kept);
    if (kept) edit({ actions: kept });
    // Runs when the number of resolve actions changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [resolveCount, draft?.id]);

  if (!saved || !draft || draft.id !== saved.id) {
    return (
      <Flex direction="column" align="center" justify="center" height="100%" data-testid="rule-editor-empty">
        <Text>选择一条规则进行编辑</Text>
        <Text size="1" color="gray">
          从左侧列表中选择规则，或创建新规则
        </Text>
      </Flex>
    );
  }

  // The box follows the draft when the page is idle; saving is held back at once.
  const errors = deferred && deferred.id === draft.id ? validateRuleDraft(deferred, rules, saved.id) : [];
  const blocked = validateRuleDraft(draft, rules, saved.id).length > 0 || pendingInvalid;
  const dirty = !same(draft, saved);
  const store = useRulesStore.getState();
  const dynamicVars = buildDynamicVars(draft.match ?? {});
  const variableSuggestions = buildVariableSuggestions(dynamicVars);

  const persist = async () => {
    const problems = validateRuleDraft(draft, rules, saved.id);
    if (problems.length) {
      toast.error("规则配置无效", { description: problems[0] });
      return;
    }
    const dnsProblem = validateRuleDnsAction(draft);
    if (dnsProblem) {
      toast.error("DNS 规则配置无效", { description: dnsProblem });
      return;
    }
    if (await store.updateRule(saved.id, buildPatch(draft, saved))) {
      removeDraft(localStorage, saved.id);
      setMissingSecrets([]);
      toast.success("配置已生效", { description: `规则 "${saved.id}" 已保存` });
    }
  };

  const save = () => {
    if (!buildMatchSummary(draft.match ?? {})) {
      setConfirm({
        title: "全局配置确认",
        text: "该配置未设置任何匹配条件，保存后将应用于所有请求。确定要继续保存吗？",
        confirmLabel: "确认保存",
        onConfirm: () => void persist(),
      });
      return;
    }
    void persist();
  };

  const setEnabled = async (enabled: boolean) => {
    edit({ enabled });
    if (!(await store.setRuleEnabled(saved.id, enabled))) edit({ enabled: useRulesStore.getState().rules.find((r) => r.id === saved.id)?.enabled ?? !enabled });
  };

  return (
    <Flex direction="column" height="100%" data-testid="rule-editor" data-rule-id={saved.id} style={{ opacity: readOnly ? 0.5 : 1 }}>
      <Flex align="center" gap="2" p="3" className="rule-editor-head">
        <IconButton size="1" variant="ghost" aria-label="返回" onClick={() => store.selectRule(undefined)}>
          <ArrowLeftIcon />
        </IconButton>
        {editingDescription && !readOnly ? (
          <TextField.Root
            autoFocus
            size="2"
            placeholder="输入规则描述..."
            value={draft.description}
            data-testid="rule-description-input"
            onChange={(e) => edit({ description: e.target.value })}
            onBlur={() => setEditingDescription(false)}
            onKeyDown={(e) => e.key === "Enter" && setEditingDescription(false)}
          />
        ) : (
          <Text weight="bold" data-testid="rule-description" onClick={() => setEditingDescription(true)} style={{ cursor: "text" }}>
            {draft.description || "点击添加描述..."}
          </Text>
        )}
        <Flex flexGrow="1" />
        {!readOnly && (
          <>
            <Text size="1">启用</Text>
            <Switch size="1" checked={draft.enabled} onCheckedChange={(v) => void setEnabled(v)} data-testid="rule-editor-enabled" />
            <Text size="1">命中后停止</Text>
            <Switch size="1" checked={!!draft.stopAfterMatched} onCheckedChange={(v) => edit({ stopAfterMatched: v })} />
            <Button size="1" variant="soft" color="red" onClick={() => setConfirm(deleteRuleRequest(saved.id, () => void store.deleteRule(saved.id).then(() => toast.success("规则已删除"))))}>
              删除
            </Button>
            <Button size="1" onClick={save} disabled={blocked} data-testid="rule-save" data-dirty={dirty}>
              {dirty && <span className="unsaved-dot" aria-label="未保存" />}
              保存
            </Button>
          </>
        )}
      </Flex>
      <ScrollArea style={{ flex: 1 }}>
        <Flex direction="column" gap="3" p="3">
          {errors.length > 0 && (
            <Box className="validation-box" data-testid="rule-validation">
              <Text as="div" weight="medium" color="red">
                规则配置存在 {errors.length} 处输入问题
              </Text>
              {errors.slice(0, 3).map((message) => (
                <Text as="div" size="1" color="red" key={message}>
                  {message}
                </Text>
              ))}
              {errors.length > 3 && (
                <Text as="div" size="1" color="red">
                  还有 {errors.length - 3} 处问题，请先修正后再保存。
                </Text>
              )}
            </Box>
          )}
          {missingSecrets.length > 0 && (
            <Box className="validation-box" data-testid="rule-missing-secrets">
              <Text as="div" size="1" color="amber">
                草稿不保存密码与敏感 Header，请重新填写：{missingSecrets.join("、")}
              </Text>
            </Box>
          )}
          <MatcherEditor
            key={saved.id}
            match={draft.match ?? {}}
            readOnly={readOnly}
            onChange={(match) => edit({ match })}
            onConvertTemplate={(names) => edit(convertWildcardsToTemplates(draft.match ?? {}, draft.actions, names))}
            domainBadges={[...dynamicVars.domain.wildcardVars, ...dynamicVars.domain.templateVars]}
            pathBadges={[...dynamicVars.path.wildcardVars, ...dynamicVars.path.templateVars]}
            variableSuggestions={variableSuggestions}
            onPendingInvalidChange={setPendingInvalid}
          />
          <Box>
            <Flex align="center" gap="2" mb="2">
              <Text weight="bold">阶段化规则引擎</Text>
              <Text size="1" color="gray">
                Resolve / Request Actions / Response Actions
              </Text>
              <Badge>{draft.actions.length}个动作</Badge>
            </Flex>
            {multipleResolve && (
              <Text as="div" size="1" color="amber" mb="2">
                检测到多个 Resolve，已自动保留最后一个。
              </Text>
            )}
            <PipelineEditor actions={draft.actions} readOnly={readOnly} variableSuggestions={variableSuggestions} onActionsChange={(actions) => edit({ actions })} />
          </Box>
        </Flex>
      </ScrollArea>
      <ConfirmDialog request={confirm} onClose={() => setConfirm(undefined)} />
    </Flex>
  );
}
