// The "匹配条件" section: conditions from typed or pasted URLs, or field by field, checked as
// the user types. Every accepted change is reported as a whole new match.
import { TrashIcon } from "@radix-ui/react-icons";
import { Badge, Box, Button, Flex, IconButton, Text, TextArea, TextField } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { domainsOf, getPortValue } from "../model/summaries";
import { inferMatcherType } from "../model/templates";
import type { MethodMatcher, RuleMatchConfig, StringMatcher, StringMatcherType } from "../model/types";
import {
  clearUrlDerivedFields,
  countHiddenAdvancedConditions,
  filterUrlCandidatesToMatch,
  getUrlSerializationIssues,
  parseUrlsToMatch,
  replaceUrlDerivedFields,
  serializeMatchToUrls,
  splitUrlCandidates,
} from "../model/urlMatch";
import { parsePortDraft, validateHostMatcherValue, validatePathMatcher, validatePortMatcher, validateTemplateVars } from "../model/validation";
import { countWildcardsInMatch, type VariableSuggestion } from "../model/variables";
import { ConditionRows, KindSelect } from "./ConditionRows";
import { FormField } from "./FormField";
import { NamedTemplateBox, UrlExamplesPopover } from "./NamedTemplates";

export const HTTP_METHODS = ["GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"] as const;

const MATCHER_KINDS: Array<[StringMatcherType, string]> = [
  ["exact", "精确"],
  ["wildcard", "通配符"],
  ["template", "模板"],
  ["regex", "正则"],
];

function countConfiguredMatchers(match: RuleMatchConfig): number {
  return Object.values(match).filter((value) => {
    if (value === undefined || value === null || value === "") return false;
    if (Array.isArray(value)) return value.length > 0;
    if (typeof value === "object" && !("type" in value)) return Object.keys(value).length > 0;
    return true;
  }).length;
}

const isAbsoluteUrl = (text: string) => {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
};

const typed = (kind: StringMatcherType, value: string): StringMatcher => ({
  type: kind === "regex" ? "regex" : inferMatcherType(value),
  value,
});

export interface MatcherEditorProps {
  match: RuleMatchConfig;
  readOnly: boolean;
  onChange(match: RuleMatchConfig): void;
  /** Receives one name per wildcard when the user converts them into named templates. */
  onConvertTemplate?(names: string[]): void;
  domainBadges?: readonly string[];
  pathBadges?: readonly string[];
  /** Offered to the action forms; the match editor itself inserts none. */
  variableSuggestions?: readonly VariableSuggestion[];
  /** Told whether a field holds text that cannot become a condition yet. */
  onPendingInvalidChange?(invalid: boolean): void;
}

export function MatcherEditor({ match, readOnly, onChange, onConvertTemplate, domainBadges = [], pathBadges = [], onPendingInvalidChange }: MatcherEditorProps) {
  const [advanced, setAdvanced] = useState(false);
  const [input, setInput] = useState("");
  const [editingIndex, setEditingIndex] = useState<number>();
  const [appliedError, setAppliedError] = useState<string>();
  const [filteredNotice, setFilteredNotice] = useState<string>();
  const [templateError, setTemplateError] = useState<string>();
  const [portText, setPortText] = useState<string>();
  const [hostText, setHostText] = useState<string>();
  const urls = serializeMatchToUrls(match);
  const domains = domainsOf(match);
  const hostKind = domains[0]?.type ?? "exact";
  const pathKind = match.path?.type ?? "exact";

  // Editing ends when the row being edited is gone (the addresses changed elsewhere).
  if (editingIndex !== undefined && editingIndex >= urls.length) {
    setEditingIndex(undefined);
    setInput("");
  }

  const portDraft = portText === undefined ? undefined : parsePortDraft(portText);
  const pendingInvalid = !!portDraft?.error && !portDraft.matcher;
  useEffect(() => {
    onPendingInvalidChange?.(pendingInvalid);
  }, [pendingInvalid, onPendingInvalidChange]);

  // Every change passes the template-name check before it is reported.
  const report = (next: RuleMatchConfig): boolean => {
    const check = validateTemplateVars(next);
    if (!check.ok) {
      setTemplateError(check.message ?? "命名变量不合法");
      return false;
    }
    setTemplateError(undefined);
    onChange(next);
    return true;
  };

  const applyUrlList = (list: string[]): boolean => {
    const cleaned = [...new Set(list.map((u) => u.trim()).filter(Boolean))];
    if (cleaned.length === 0) return report(clearUrlDerivedFields(match));
    const parsed = parseUrlsToMatch(cleaned);
    if (!parsed.ok) {
      setAppliedError(parsed.message);
      return false;
    }
    return report(replaceUrlDerivedFields(match, parsed.match));
  };

  const filteredMessage = (invalid: string[]) => `已过滤 ${invalid.length} 个无效请求地址：${invalid.join("、")}`;

  const liveError = (() => {
    if (!input.trim()) return undefined;
    const candidates = splitUrlCandidates(input);
    if (editingIndex !== undefined && candidates.length > 1) return "编辑时一次只能保存一个请求地址";
    const filtered = filterUrlCandidatesToMatch({ input, currentUrls: urls, replaceIndex: editingIndex });
    if (filtered.validUrls.length > 0 && !filtered.parseResult.ok) return filtered.parseResult.message;
    return undefined;
  })();

  const submit = () => {
    const text = input.trim();
    if (!text) return setAppliedError("请输入请求地址");
    if (!isAbsoluteUrl(text.replace(/[\n\t]/g, ""))) return setAppliedError("请输入有效的请求地址");
    if (liveError) return setAppliedError(liveError);
    const filtered = filterUrlCandidatesToMatch({ input, currentUrls: urls, replaceIndex: editingIndex });
    if (filtered.validUrls.length === 0) {
      setAppliedError(`未添加任何请求地址，${filteredMessage(filtered.invalidUrls)}`);
      return;
    }
    if (!filtered.parseResult.ok) {
      setAppliedError(filtered.parseResult.message);
      if (filtered.invalidUrls.length) setFilteredNotice(filteredMessage(filtered.invalidUrls));
      return;
    }
    if (applyUrlList(filtered.nextUrls)) {
      setFilteredNotice(filtered.invalidUrls.length ? filteredMessage(filtered.invalidUrls) : undefined);
      setInput("");
      setEditingIndex(undefined);
      setHostText(undefined);
      setPortText(undefined);
    }
  };

  const removeUrl = (index: number) => {
    if (!applyUrlList(urls.filter((_, i) => i !== index))) return;
    if (editingIndex === index) {
      setEditingIndex(undefined);
      setInput("");
    } else if (editingIndex !== undefined && editingIndex > index) setEditingIndex(editingIndex - 1);
  };

  const setHosts = (text: string, kind: StringMatcherType) => {
    setHostText(text);
    const values = text.split(/[,，]/).map((v) => v.trim());
    const { domain: _d, domains: _ds, ...rest } = match;
    report(values.every((v) => !v) ? rest : { ...rest, domains: values.filter(Boolean).map((v) => typed(kind, v)) });
  };

  const setPath = (value: string, kind: StringMatcherType) => {
    const { path: _p, ...rest } = match;
    report(value === "" ? rest : { ...rest, path: typed(kind, value) });
  };

  const setPort = (text: string) => {
    setPortText(text);
    const parsed = parsePortDraft(text);
    const { port: _p, ...rest } = match;
    if (!text.trim()) report(rest);
    else if (parsed.matcher) report({ ...rest, port: parsed.matcher });
  };

  const toggleMethod = (method: string) => {
    const chosen = match.method ? [match.method.value].flat() : [];
    const next = chosen.includes(method) ? chosen.filter((m) => m !== method) : [...chosen, method];
    const { method: _m, ...rest } = match;
    const matcher: MethodMatcher | undefined =
      next.length === 0 ? undefined : next.length === 1 ? { type: "single", value: next[0]! } : { type: "list", value: next };
    report(matcher ? { ...rest, method: matcher } : rest);
  };

  const hostValue = hostText ?? domains.map((d) => d.value).join(", ");
  const hostErrors = hostValue
    .split(/[,，]/)
    .map((v) => v.trim())
    .filter(Boolean)
    .map(validateHostMatcherValue)
    .filter(Boolean);
  const portValue = portText ?? getPortValue(match.port);
  const portError = portDraft?.error ?? (match.port ? validatePortMatcher(match.port) : undefined);
  const pathError = match.path ? validatePathMatcher(match.path) : undefined;
  const wildcards = countWildcardsInMatch(match);
  const hidden = countHiddenAdvancedConditions(match);
  const issues = getUrlSerializationIssues(match);
  const tokenSets = new Set(domains.map((d) => JSON.stringify([...(d.value.match(/\{[a-zA-Z_]\w*\}/g) ?? [])].sort())));
  const chosenMethods = match.method ? [match.method.value].flat() : [];

  return (
    <Box id="capture-request-section" className="matcher-editor" data-testid="matcher-editor">
      <Flex align="center" gap="2" mb="2">
        <Text weight="bold">匹配条件</Text>
        <Badge>{countConfiguredMatchers(match)} 项已配置</Badge>
        {wildcards > 0 && <Badge color="amber">{wildcards} 个通配符</Badge>}
        <Flex flexGrow="1" />
        <Badge variant="outline" radius="full">
          {countConfiguredMatchers(match)}个条件
        </Badge>
        <Button size="1" variant="ghost" onClick={() => setAdvanced(!advanced)} data-testid="matcher-mode">
          {advanced ? "简单模式" : "高级模式"}
        </Button>
      </Flex>
      <Text as="div" size="1" color="gray" mb="2">
        WHEN - 定义触发规则的条件
      </Text>

      <Flex align="center" gap="1" wrap="wrap">
        <Text size="2" weight="medium">
          请求地址
        </Text>
        {[...new Set([...domainBadges, ...pathBadges])].map((label) => (
          <Badge key={label} size="1" variant="soft" color="cyan" data-testid="match-variable-badge">
            {label}
          </Badge>
        ))}
        <UrlExamplesPopover />
      </Flex>
      <Flex gap="2" align="start" mt="1">
        <TextArea
          size="1"
          rows={1}
          style={{ flex: 1 }}
          aria-label="请求地址输入"
          placeholder="https://api.example.com/v1/*"
          value={input}
          disabled={readOnly}
          data-testid="match-url-input"
          onChange={(e) => {
            setInput(e.target.value);
            setAppliedError(undefined);
            setFilteredNotice(undefined);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              submit();
            } else if (e.key === "Escape" && editingIndex !== undefined) {
              e.stopPropagation();
              setEditingIndex(undefined);
              setInput("");
            }
          }}
        />
        <Button size="1" disabled={readOnly || !!liveError} onClick={submit} data-testid="match-url-apply">
          {editingIndex !== undefined ? "保存" : "添加"}
        </Button>
        {editingIndex !== undefined && (
          <Button size="1" variant="soft" color="gray" onClick={() => (setEditingIndex(undefined), setInput(""))}>
            取消
          </Button>
        )}
      </Flex>
      {(appliedError ?? liveError) && (
        <Text as="div" size="1" color="red" data-testid="match-url-error">
          {appliedError ?? liveError}
        </Text>
      )}
      {filteredNotice && !appliedError && (
        <Text as="div" size="1" color="gray">
          {filteredNotice}
        </Text>
      )}
      <Flex gap="2" mt="1" wrap="wrap">
        <Badge variant="soft" color="gray">
          支持通配符 * 与命名模板 {"{var}"}，路径变量可用于后续映射。
        </Badge>
        <Badge variant="soft" color="gray">
          支持换行、英文/中文逗号、分号批量导入。
        </Badge>
      </Flex>
      <Flex direction="column" gap="1" mt="2" data-testid="match-url-rows">
        {urls.length === 0 && (
          <Text size="1" color="gray">
            还没有请求地址。输入 URL 后点击“添加”，即可新增多条匹配地址。
          </Text>
        )}
        {urls.map((url, index) => (
          <Flex key={url} align="center" gap="2" className="match-url-row">
            <Text size="2" style={{ flex: 1 }} data-testid="match-url-row">
              {url}
            </Text>
            {!readOnly && (
              <>
                <Button size="1" variant="ghost" onClick={() => (setInput(url), setEditingIndex(index))}>
                  {editingIndex === index ? "编辑中" : "编辑"}
                </Button>
                <IconButton size="1" variant="ghost" color="red" aria-label="删除请求地址" onClick={() => removeUrl(index)}>
                  <TrashIcon />
                </IconButton>
              </>
            )}
          </Flex>
        ))}
      </Flex>
      {tokenSets.size > 1 && (
        <Text as="div" size="1" color="amber">
          命名模板变量不一致，建议保持一致
        </Text>
      )}
      {issues.length > 0 && (
        <Text as="div" size="1" color="amber">
          部分高级条件无法直接表示为 URL，请切换高级模式编辑：{issues.join("、")}
        </Text>
      )}
      {templateError && (
        <Text as="div" size="1" color="red" data-testid="template-error">
          {templateError}
        </Text>
      )}
      {wildcards > 1 && <NamedTemplateBox match={match} wildcards={wildcards} readOnly={readOnly} onApply={(names) => onConvertTemplate?.(names)} />}
      {!advanced && hidden > 0 && (
        <Text as="div" size="1" color="gray" mt="1">
          {hidden} 个高级条件已隐藏
        </Text>
      )}

      {advanced && (
        <Flex direction="column" gap="3" mt="3" data-testid="matcher-advanced">
          <FormField labelSize="2" label="域名" error={hostErrors[0]}>
            <Flex gap="2">
              <TextField.Root
                size="1"
                style={{ flex: 1 }}
                placeholder="api.example.com"
                value={hostValue}
                disabled={readOnly}
                data-testid="match-host"
                onChange={(e) => setHosts(e.target.value, hostKind)}
                onBlur={() => setHostText(undefined)}
              />
              <KindSelect kinds={MATCHER_KINDS} value={hostKind} disabled={readOnly} onChange={(kind) => report({ ...match, domain: undefined, domains: domains.map((d) => ({ ...d, type: kind })) })} />
            </Flex>
          </FormField>
          <FormField labelSize="2" label="端口" error={portError} note="支持单端口、范围和列表。">
            <TextField.Root
              size="1"
              placeholder="80, 443-8080, 3000"
              value={portValue}
              disabled={readOnly}
              data-testid="match-port"
              onChange={(e) => setPort(e.target.value)}
              onBlur={() => !pendingInvalid && setPortText(undefined)}
            />
          </FormField>
          <FormField labelSize="2" label="路径" error={pathError}>
            <Flex gap="2">
              <TextField.Root
                size="1"
                style={{ flex: 1 }}
                placeholder="/api/*"
                value={match.path?.value ?? ""}
                disabled={readOnly}
                data-testid="match-path"
                onChange={(e) => setPath(e.target.value, pathKind)}
              />
              <KindSelect kinds={MATCHER_KINDS} value={pathKind} disabled={readOnly} onChange={(kind) => match.path && report({ ...match, path: { ...match.path, type: kind } })} />
            </Flex>
          </FormField>
          <FormField labelSize="2" label="HTTP 方法">
            <Flex gap="1" wrap="wrap">
              {HTTP_METHODS.map((method) => (
                <Button
                  key={method}
                  size="1"
                  variant={chosenMethods.includes(method) ? "solid" : "outline"}
                  disabled={readOnly}
                  data-testid={`match-method-${method}`}
                  onClick={() => toggleMethod(method)}
                >
                  {method}
                </Button>
              ))}
            </Flex>
          </FormField>
          <FormField labelSize="2" label="Query 参数">
            <ConditionRows kind="query" conditions={match.query} readOnly={readOnly} onChange={(query) => report(withMap(match, "query", query))} />
          </FormField>
          <FormField labelSize="2" label="Headers">
            <ConditionRows kind="headers" conditions={match.headers} readOnly={readOnly} onChange={(headers) => report(withMap(match, "headers", headers))} />
          </FormField>
        </Flex>
      )}
    </Box>
  );
}

function withMap(match: RuleMatchConfig, key: "query" | "headers", value: Record<string, StringMatcher> | undefined): RuleMatchConfig {
  const next = { ...match };
  if (value) next[key] = value;
  else delete next[key];
  return next;
}
