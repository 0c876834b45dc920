// The list editors inside modify-operation cards: header entries, header names, renames, JSON
// patch steps and text replacement. Each reports the whole new list.
import { PlusIcon, TrashIcon } from "@radix-ui/react-icons";
import { Box, Button, Flex, IconButton, Select, Switch, Text } from "@radix-ui/themes";
import { CommitTextArea, CommitTextField } from "./CommitFields";
import { FormField } from "../FormField";

type HeaderEntry = { key: string; value: string };
type RenameEntry = { oldKey: string; newKey: string };

const replaceAt = <T,>(list: readonly T[], index: number, item: T) => list.map((old, i) => (i === index ? item : old));
const removeAt = <T,>(list: readonly T[], index: number) => list.filter((_, i) => i !== index);

function AddButton({ label, disabled, onClick, testId }: { label: string; disabled?: boolean; onClick(): void; testId?: string }) {
  return (
    <Button size="1" variant="soft" style={{ alignSelf: "flex-start" }} disabled={disabled} data-testid={testId} onClick={onClick}>
      <PlusIcon /> {label}
    </Button>
  );
}

function DeleteButton({ disabled, onClick }: { disabled?: boolean; onClick(): void }) {
  return (
    <IconButton size="1" variant="ghost" color="red" aria-label="删除" disabled={disabled} onClick={onClick}>
      <TrashIcon />
    </IconButton>
  );
}

export function HeaderEntriesEditor({
  entries,
  onChange,
  readOnly,
  keyLabel = "Header",
  valueLabel = "Value",
}: {
  entries: HeaderEntry[];
  onChange(entries: HeaderEntry[]): void;
  readOnly?: boolean;
  keyLabel?: string;
  valueLabel?: string;
}) {
  return (
    <Flex direction="column" gap="2">
      {entries.map((entry, index) => (
        <Flex key={index} gap="2" align="end" data-testid="header-entry">
          <FormField label={keyLabel}>
            <CommitTextField value={entry.key} placeholder="content-type" disabled={readOnly} testId="header-entry-key" onCommit={(key) => onChange(replaceAt(entries, index, { ...entry, key }))} />
          </FormField>
          <Box style={{ flex: 1 }}>
            <FormField label={valueLabel}>
              <CommitTextField value={entry.value} placeholder="application/json" disabled={readOnly} testId="header-entry-value" onCommit={(value) => onChange(replaceAt(entries, index, { ...entry, value }))} />
            </FormField>
          </Box>
          <DeleteButton disabled={readOnly} onClick={() => onChange(removeAt(entries, index))} />
        </Flex>
      ))}
      <AddButton label="添加一行" disabled={readOnly} testId="header-entry-add" onClick={() => onChange([...entries, { key: "", value: "" }])} />
    </Flex>
  );
}

export function HeaderKeysEditor({ keys, onChange, readOnly }: { keys: string[]; onChange(keys: string[]): void; readOnly?: boolean }) {
  return (
    <Flex direction="column" gap="2">
      {keys.map((key, index) => (
        <Flex key={index} gap="2" align="end">
          <Box style={{ flex: 1 }}>
            <FormField label="Header Name">
              <CommitTextField value={key} placeholder="x-debug" disabled={readOnly} testId="header-key" onCommit={(name) => onChange(replaceAt(keys, index, name))} />
            </FormField>
          </Box>
          <DeleteButton disabled={readOnly} onClick={() => onChange(removeAt(keys, index))} />
        </Flex>
      ))}
      <AddButton label="添加 Header" disabled={readOnly} testId="header-key-add" onClick={() => onChange([...keys, ""])} />
    </Flex>
  );
}

export function RenameHeaderEntriesEditor({ entries, onChange, readOnly }: { entries: RenameEntry[]; onChange(entries: RenameEntry[]): void; readOnly?: boolean }) {
  return (
    <Flex direction="column" gap="2">
      {entries.map((entry, index) => (
        <Flex key={index} gap="2" align="end">
          <FormField label="Old Key">
            <CommitTextField value={entry.oldKey} placeholder="x-old-header" disabled={readOnly} onCommit={(oldKey) => onChange(replaceAt(entries, index, { ...entry, oldKey }))} />
          </FormField>
          <FormField label="New Key">
            <CommitTextField value={entry.newKey} placeholder="x-new-header" disabled={readOnly} onCommit={(newKey) => onChange(replaceAt(entries, index, { ...entry, newKey }))} />
          </FormField>
          <DeleteButton disabled={readOnly} onClick={() => onChange(removeAt(entries, index))} />
        </Flex>
      ))}
      <AddButton label="添加重命名规则" disabled={readOnly} onClick={() => onChange([...entries, { oldKey: "", newKey: "" }])} />
    </Flex>
  );
}

export type JsonPatchStep =
  | { op: "set"; path: string; value: unknown }
  | { op: "remove"; path: string }
  | { op: "rename"; from: string; to: string };

/** A step turned into another operation, keeping what the two share. */
export function convertJsonPatchStep(step: JsonPatchStep, op: JsonPatchStep["op"]): JsonPatchStep {
  const path = step.op === "rename" ? undefined : step.path;
  switch (op) {
    case "set":
      return { op, path: step.op === "rename" ? step.to : path!, value: step.op === "set" ? step.value : "" };
    case "remove":
      return { op, path: step.op === "rename" ? step.from : path! };
    case "rename":
      return step.op === "rename" ? step : { op, from: path!, to: "$." };
  }
}

const showPatchValue = (value: unknown) => (typeof value === "string" ? value : JSON.stringify(value, null, 2));

function parsePatchValue(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export function JsonPatchEditor({ operations, onChange, readOnly }: { operations: JsonPatchStep[]; onChange(steps: JsonPatchStep[]): void; readOnly?: boolean }) {
  const set = (index: number, step: JsonPatchStep) => onChange(replaceAt(operations, index, step));
  return (
    <Flex direction="column" gap="2">
      {operations.map((step, index) => (
        <Box key={index} className="json-patch-step" data-testid="json-patch-step">
          <Flex gap="2" align="end" wrap="wrap">
            <FormField label="Operation">
              <Select.Root size="1" value={step.op} disabled={readOnly} onValueChange={(op) => set(index, convertJsonPatchStep(step, op as JsonPatchStep["op"]))}>
                <Select.Trigger data-testid="json-patch-op" />
                <Select.Content>
                  <Select.Item value="set">set</Select.Item>
                  <Select.Item value="remove">remove</Select.Item>
                  <Select.Item value="rename">rename</Select.Item>
                </Select.Content>
              </Select.Root>
            </FormField>
            {step.op === "rename" ? (
              <>
                <FormField label="From">
                  <CommitTextField value={step.from} placeholder="$.data.oldField" disabled={readOnly} onCommit={(from) => set(index, { ...step, from })} />
                </FormField>
                <FormField label="To">
                  <CommitTextField value={step.to} placeholder="newField" disabled={readOnly} onCommit={(to) => set(index, { ...step, to })} />
                </FormField>
              </>
            ) : (
              <Box style={{ flex: 1 }}>
                <FormField label="JSON Path">
                  <CommitTextField value={step.path} placeholder="$.data.items[0].name" disabled={readOnly} testId="json-patch-path" onCommit={(path) => set(index, { ...step, path })} />
                </FormField>
              </Box>
            )}
            <DeleteButton disabled={readOnly} onClick={() => onChange(removeAt(operations, index))} />
          </Flex>
          {step.op === "set" && (
            <FormField label="Value">
              <CommitTextArea
                value={showPatchValue(step.value)}
                placeholder={'{"mock": true}'}
                disabled={readOnly}
                testId="json-patch-value"
                onCommit={(text) => set(index, { ...step, value: parsePatchValue(text) })}
              />
            </FormField>
          )}
        </Box>
      ))}
      <AddButton label="添加 JSON Patch" disabled={readOnly} onClick={() => onChange([...operations, { op: "set", path: "$.data", value: "" }])} />
    </Flex>
  );
}

export interface TextReplaceValue {
  find?: string;
  replace?: string;
  useRegex?: boolean;
  replaceAll?: boolean;
}

export function TextReplaceEditor({ value, onChange, readOnly }: { value: TextReplaceValue; onChange(partial: Partial<TextReplaceValue>): void; readOnly?: boolean }) {
  return (
    <Flex direction="column" gap="2">
      <Flex gap="2">
        <Box style={{ flex: 1 }}>
          <FormField label="Find">
            <CommitTextField value={value.find ?? ""} placeholder="production" disabled={readOnly} onCommit={(find) => onChange({ find })} />
          </FormField>
        </Box>
        <Box style={{ flex: 1 }}>
          <FormField label="Replace">
            <CommitTextField value={value.replace ?? ""} placeholder="staging" disabled={readOnly} onCommit={(replace) => onChange({ replace })} />
          </FormField>
        </Box>
      </Flex>
      <Flex align="center" gap="2">
        <Switch size="1" checked={!!value.useRegex} disabled={readOnly} onCheckedChange={(useRegex) => onChange({ useRegex })} aria-label="Use Regex" />
        <Text size="1">Use Regex</Text>
        <Text size="1" color="gray">
          启用后按正则表达式匹配。
        </Text>
      </Flex>
      <Flex align="center" gap="2">
        <Switch size="1" checked={value.replaceAll !== false} disabled={readOnly} onCheckedChange={(replaceAll) => onChange({ replaceAll })} aria-label="Replace All" />
        <Text size="1">Replace All</Text>
        <Text size="1" color="gray">
          关闭后只替换第一个匹配项。
        </Text>
      </Flex>
    </Flex>
  );
}
