// The body of a request being composed or rewritten: its kind, and the text, form rows or file
// that make it up. Switching kinds keeps the text and the rows.
import { Badge, Flex, Select, Text, TextArea } from "@radix-ui/themes";
import { KeyValueTable } from "./KeyValueTable";
import { BODY_TYPE_LABELS, DEFAULT_ALLOWED_BODY_TYPES, type BodyComposerValue, type BodyType } from "./keyValueRows";

export interface RequestBodyComposerProps {
  value: BodyComposerValue;
  onChange(value: BodyComposerValue): void;
  allowedBodyTypes?: readonly BodyType[];
  disabled?: boolean;
  editorHeight?: number;
}

export function RequestBodyComposer({ value, onChange, allowedBodyTypes = DEFAULT_ALLOWED_BODY_TYPES, disabled = false, editorHeight = 220 }: RequestBodyComposerProps) {
  const set = (patch: Partial<BodyComposerValue>) => onChange({ ...value, ...patch });
  const kind = value.bodyType;
  return (
    <Flex direction="column" gap="2" data-testid="body-composer">
      <Flex align="center" gap="2">
        <Select.Root size="1" value={kind} disabled={disabled} onValueChange={(next) => set({ bodyType: next as BodyType })}>
          <Select.Trigger style={{ width: 220 }} data-testid="body-type" aria-label="Body 类型" />
          <Select.Content>
            {allowedBodyTypes.map((type) => (
              <Select.Item key={type} value={type}>
                {BODY_TYPE_LABELS[type]}
              </Select.Item>
            ))}
          </Select.Content>
        </Select.Root>
        {kind !== "none" && <Badge variant="soft">{BODY_TYPE_LABELS[kind]}</Badge>}
      </Flex>
      {(kind === "json" || kind === "raw") && (
        <TextArea
          size="1"
          className="body-composer-text"
          style={{ height: editorHeight, fontFamily: "var(--code-font-family)" }}
          value={value.bodyContent}
          disabled={disabled}
          spellCheck={false}
          data-testid="body-content"
          data-language={kind === "json" ? "json" : "text"}
          onChange={(e) => set({ bodyContent: e.target.value })}
        />
      )}
      {(kind === "form-data" || kind === "x-www-form-urlencoded") && (
        <KeyValueTable
          items={value.formData}
          onChange={(formData) => set({ formData })}
          showFileInput={kind === "form-data"}
          disabled={disabled}
          files={value.files}
          onFileChange={(key, file) => {
            const files = { ...value.files };
            if (file) files[key] = file;
            else delete files[key];
            set({ files });
          }}
        />
      )}
      {kind === "binary" && (
        <Text size="1" color="gray">
          Binary body 仅在 Send Request 中可用，规则编辑器暂不支持。
        </Text>
      )}
    </Flex>
  );
}
