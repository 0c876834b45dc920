// Query and header conditions: one row per name, with its matcher kind and value.
import { TrashIcon } from "@radix-ui/react-icons";
import { Button, Flex, IconButton, Select, Text, TextField } from "@radix-ui/themes";
import type { StringMatcher, StringMatcherType } from "../model/types";
import { getMatcherValueError, validateHeaderName, validateQueryKey } from "../model/validation";

const KINDS: Array<[StringMatcherType, string]> = [
  ["exact", "精确"],
  ["regex", "正则"],
  ["exists", "存在"],
];

export interface ConditionRowsProps {
  kind: "query" | "headers";
  conditions: Record<string, StringMatcher> | null | undefined;
  readOnly: boolean;
  onChange(next: Record<string, StringMatcher> | undefined): void;
}

export function ConditionRows({ kind, conditions, readOnly, onChange }: ConditionRowsProps) {
  const entries = Object.entries(conditions ?? {});
  const isQuery = kind === "query";
  const commit = (next: Array<[string, StringMatcher]>) => onChange(next.length ? Object.fromEntries(next) : undefined);
  const rename = (index: number, name: string) => {
    const old = entries[index]![0];
    if (name === old) return;
    commit(entries.filter(([n], i) => i === index || n !== name).map(([n, m], i) => (i === index ? [name, m] : [n, m])) as Array<[string, StringMatcher]>);
  };
  const setMatcher = (index: number, matcher: StringMatcher) =>
    commit(entries.map(([n, m], i) => [n, i === index ? matcher : m]));
  const problems = entries
    .map(([name, matcher]) =>
      isQuery
        ? (validateQueryKey(name) ?? getMatcherValueError(`Query ${name || "(空)"}`, matcher))
        : (validateHeaderName(name) ?? getMatcherValueError(`Header ${name || "(空)"}`, matcher)),
    )
    .filter(Boolean);

  return (
    <Flex direction="column" gap="2" data-testid={`conditions-${kind}`}>
      {entries.map(([name, matcher], index) => (
        <Flex key={`${index}-${name}`} gap="2" align="center">
          <TextField.Root
            size="1"
            defaultValue={name}
            placeholder={isQuery ? "name" : "Header-Name"}
            disabled={readOnly}
            data-testid={`${kind}-name`}
            onBlur={(e) => rename(index, e.target.value)}
          />
          <KindSelect
            kinds={KINDS}
            value={KINDS.some(([k]) => k === matcher.type) ? matcher.type : "exact"}
            disabled={readOnly}
            onChange={(type) => setMatcher(index, { type, value: type === "exists" ? "" : matcher.value })}
          />
          <TextField.Root
            size="1"
            value={matcher.value}
            placeholder="value"
            disabled={readOnly || matcher.type === "exists"}
            data-testid={`${kind}-value`}
            onChange={(e) => setMatcher(index, { ...matcher, value: e.target.value })}
          />
          {!readOnly && (
            <IconButton size="1" variant="ghost" color="red" aria-label="删除条件" onClick={() => commit(entries.filter((_, i) => i !== index))}>
              <TrashIcon />
            </IconButton>
          )}
        </Flex>
      ))}
      <Flex align="center" gap="2">
        {!readOnly && (
          <Button
            size="1"
            variant="soft"
            data-testid={`add-${kind}`}
            onClick={() => commit([...entries, [`${isQuery ? "param_" : "Header-"}${entries.length + 1}`, { type: "exact", value: "" }]])}
          >
            {isQuery ? "添加参数" : "添加 Header"}
          </Button>
        )}
        <Text size="1" color="gray">
          当前已配置 {entries.length} 个{isQuery ? "参数" : "头部"}
        </Text>
      </Flex>
      {problems.map((problem) => (
        <Text key={problem} size="1" color="red">
          {problem}
        </Text>
      ))}
    </Flex>
  );
}

/** The matcher kind of a condition, chosen from the given kinds. */
export function KindSelect(props: {
  kinds: Array<[StringMatcherType, string]>;
  value: StringMatcherType;
  disabled: boolean;
  onChange(kind: StringMatcherType): void;
}) {
  return (
    <Select.Root size="1" value={props.value} disabled={props.disabled} onValueChange={(v) => props.onChange(v as StringMatcherType)}>
      <Select.Trigger />
      <Select.Content>
        {props.kinds.map(([kind, label]) => (
          <Select.Item key={kind} value={kind}>
            {label}
          </Select.Item>
        ))}
      </Select.Content>
    </Select.Root>
  );
}
