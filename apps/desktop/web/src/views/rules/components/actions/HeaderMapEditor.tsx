// Response headers of a map-local action as a name -> value map, with name and value suggestions.
import { PlusIcon, TrashIcon } from "@radix-ui/react-icons";
import { Button, Flex, IconButton, Text } from "@radix-ui/themes";
import { Combobox } from "../../../../components/Combobox";
import { getHeaderKeySuggestions, getHeaderValueSuggestions, MIME_TYPE_SUGGESTIONS } from "../../../../helpers/headerSuggestions";

const SUGGESTION_LIMIT = 20;

export interface KeyValueInputProps {
  itemKey: string;
  itemValue: string;
  keyPlaceholder?: string;
  valuePlaceholder?: string;
  onKeyChange(oldKey: string, newKey: string, value: string): void;
  onValueChange(key: string, value: string): void;
  onRemove(key: string): void;
  enableHeaderSuggestions?: boolean;
  readOnly?: boolean;
}

export function KeyValueInput(props: KeyValueInputProps) {
  const { itemKey, itemValue, enableHeaderSuggestions = false, readOnly } = props;
  const renameTo = (name: string) => name !== itemKey && props.onKeyChange(itemKey, name, itemValue);
  const setValue = (value: string) => value !== itemValue && props.onValueChange(itemKey, value);
  return (
    <Flex gap="2" align="center" data-testid="header-map-row">
      <Combobox
        value={itemKey}
        itemsFor={(text) => (enableHeaderSuggestions ? getHeaderKeySuggestions(text).slice(0, SUGGESTION_LIMIT) : [])}
        onSelect={(item) => renameTo(item.value)}
        onCommitText={renameTo}
        placeholder={props.keyPlaceholder ?? "key"}
        emptyText="未找到匹配的 Header"
        openOnlyWithItems={!enableHeaderSuggestions}
        disabled={readOnly}
        clearable
        testId="header-map-name"
      />
      <Combobox
        value={itemValue}
        itemsFor={(text) => (enableHeaderSuggestions ? getHeaderValueSuggestions(itemKey, text).slice(0, SUGGESTION_LIMIT) : [])}
        onSelect={(item) => setValue(item.value)}
        onCommitText={setValue}
        placeholder={props.valuePlaceholder ?? "value"}
        emptyText="未找到匹配的值"
        openOnlyWithItems
        disabled={readOnly}
        clearable
        testId="header-map-value"
      />
      <IconButton size="1" variant="ghost" color="red" aria-label="删除 Header" disabled={readOnly} onClick={() => props.onRemove(itemKey)}>
        <TrashIcon />
      </IconButton>
    </Flex>
  );
}

export interface HeaderMapEditorProps {
  label: string;
  value?: Record<string, string> | null;
  onChange(next: Record<string, string> | undefined): void;
  readOnly?: boolean;
}

export function HeaderMapEditor({ label, value, onChange, readOnly }: HeaderMapEditorProps) {
  const headers = value ?? {};
  const report = (next: Record<string, string>) => onChange(Object.keys(next).length ? next : undefined);
  const rename = (oldKey: string, newKey: string, headerValue: string) => {
    const next = { ...headers };
    delete next[oldKey];
    next[newKey] = headerValue;
    report(next);
  };
  const remove = (key: string) => {
    const next = { ...headers };
    delete next[key];
    report(next);
  };
  return (
    <Flex direction="column" gap="1" data-testid="header-map">
      <Text size="1" weight="bold">
        {label}
      </Text>
      {Object.entries(headers).map(([key, headerValue]) => (
        <KeyValueInput
          key={key}
          itemKey={key}
          itemValue={headerValue}
          keyPlaceholder="Header"
          valuePlaceholder="value"
          enableHeaderSuggestions
          readOnly={readOnly}
          onKeyChange={rename}
          onValueChange={(k, v) => report({ ...headers, [k]: v })}
          onRemove={remove}
        />
      ))}
      <Button
        size="1"
        variant="soft"
        style={{ alignSelf: "flex-start" }}
        disabled={readOnly}
        data-testid="header-map-add"
        onClick={() => report({ ...headers, [`header_${Object.keys(headers).length + 1}`]: "" })}
      >
        <PlusIcon /> 添加
      </Button>
    </Flex>
  );
}

export interface MimeTypeComboboxProps {
  value: string;
  onChange(text: string): void;
  placeholder?: string;
  readOnly?: boolean;
}

export function MimeTypeCombobox({ value, onChange, placeholder = "auto (自动检测)", readOnly }: MimeTypeComboboxProps) {
  const itemsFor = (text: string) => {
    const needle = text.toLowerCase();
    return MIME_TYPE_SUGGESTIONS.filter((item) => item.value.toLowerCase().includes(needle) || item.label.toLowerCase().includes(needle)).slice(0, SUGGESTION_LIMIT);
  };
  return (
    <Combobox
      value={value}
      itemsFor={itemsFor}
      onSelect={(item) => onChange(item.value)}
      onCommitText={onChange}
      placeholder={placeholder}
      emptyText="未找到匹配的 MIME 类型"
      disabled={readOnly}
      clearable
      testId="mime-type"
    />
  );
}
