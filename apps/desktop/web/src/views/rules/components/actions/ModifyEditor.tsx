// The modify-request and modify-response editors: at most one operation per kind, shown as
// numbered cards in the fixed order the engine runs them in.
import { Badge, Box, Flex, Text } from "@radix-ui/themes";
import { useState } from "react";
import { HttpMethodSelect } from "../../../../components/HttpMethodSelect";
import { HttpStatusCodeSelect } from "../../../../components/HttpStatusCodeSelect";
import { RequestBodyComposer } from "../../../../components/RequestBodyComposer";
import { buildBodyComposerPayload, createDefaultBodyComposerValue, createEmptyKeyValueRow, type BodyComposerValue, type BodyType } from "../../../../components/keyValueRows";
import {
  createDefaultModifyRequestOperation,
  createDefaultModifyResponseOperation,
  getModifyOperationLabel,
  MODIFY_REQUEST_OPERATION_ORDER,
  MODIFY_RESPONSE_OPERATION_ORDER,
  sortModifyOperations,
  type ModifyOperation,
  type ModifyRequestOperationType,
  type ModifyResponseOperationType,
} from "../../model/modifyOperations";
import type { ModifyRequestAction, ModifyResponseAction } from "../../model/types";
import { AddActionPopover, BuilderCard } from "./BuilderCard";
import { CommitTextField } from "./CommitFields";
import { FormField } from "../FormField";
import { HeaderEntriesEditor, HeaderKeysEditor, JsonPatchEditor, RenameHeaderEntriesEditor, TextReplaceEditor, type JsonPatchStep, type TextReplaceValue } from "./OperationEditors";

type Side = "request" | "response";

const SIDE = {
  request: {
    order: MODIFY_REQUEST_OPERATION_ORDER as readonly string[],
    create: (type: string) => createDefaultModifyRequestOperation(type as ModifyRequestOperationType),
    emptyTitle: "尚未添加请求修改动作",
    emptyText: "从下方添加动作后，再逐项配置请求改写。这里的动作只会影响命中的出站请求。",
    addLabel: "添加请求修改动作",
    footerBadge: "Request Modify",
    footerColor: "blue",
    footerText: "这些动作会按固定顺序执行，避免 Method / Path / Header / Body 之间互相覆盖。",
  },
  response: {
    order: MODIFY_RESPONSE_OPERATION_ORDER as readonly string[],
    create: (type: string) => createDefaultModifyResponseOperation(type as ModifyResponseOperationType),
    emptyTitle: "尚未添加响应修改动作",
    emptyText: "从下方添加动作后，再逐项配置返回给客户端前的响应改写。",
    addLabel: "添加响应修改动作",
    footerBadge: "Response Modify",
    footerColor: "purple",
    footerText: "响应修改会在最终返回客户端前依次执行，避免状态码、Header 和 Body 相互覆盖。",
  },
} as const;

const DESCRIPTIONS: Record<string, string> = {
  rewrite_request_target: "同时支持改写 Method 和Path，Path 支持变量插值。",
  rewrite_response_status: "状态消息仅在 HTTP/1 响应中生效，HTTP/2 只会使用状态码。",
  set_request_headers: "添加或覆盖请求头，后写入的值会覆盖同名 Header。",
  set_response_headers: "添加或覆盖响应头。",
  remove_request_headers: "按 Header 名移除请求头。",
  remove_response_headers: "按 Header 名移除响应头。",
  rename_request_headers: "只重命名 Header 名称，不改 Header 值。",
  rename_response_headers: "只重命名 Header 名称，不改 Header 值。",
  replace_request_body: "复用 Send Request 的 Body 输入组件，保存时会同步改写 Content-Type / Content-Length。",
  replace_response_body: "复用 Send Request 的 Body 输入组件，保存后会同步覆盖 Content-Type / Content-Length。",
  patch_json_request_body: "按 JSON Path 定位字段并执行 set / remove / rename。",
  patch_json_response_body: "按 JSON Path 定位字段并执行 set / remove / rename。",
  text_replace_request_body: "对请求体进行文本或正则替换。",
  text_replace_response_body: "对响应体进行文本或正则替换。",
};

/** The kind of an operation without its side: "set_headers", "replace_body" ... */
const kindOf = (type: string) => type.replace(/_(request|response)/, "");

const listOf = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const textOf = (value: unknown) => (typeof value === "string" ? value : "");

function badgeOf(operation: ModifyOperation): string | undefined {
  switch (kindOf(operation.type)) {
    case "rewrite_target": {
      const parts = [operation.method ? "Method" : "", operation.url ? "Path" : ""].filter(Boolean);
      return parts.length ? parts.join(" / ") : undefined;
    }
    case "rewrite_status":
      return operation.statusCode ? String(operation.statusCode) : undefined;
    case "set_headers":
    case "rename_headers":
      return `${listOf(operation.entries).length} 项`;
    case "remove_headers":
      return `${listOf(operation.keys).length} 项`;
    case "replace_body":
      return textOf(operation.bodyType) || undefined;
    case "patch_json_body":
      return `${listOf(operation.operations).length} 条`;
    case "text_replace_body":
      return operation.useRegex ? "Regex" : operation.replaceAll !== false ? "All" : undefined;
    default:
      return undefined;
  }
}

/** Sets a field, or removes it for an empty value. */
function withField(operation: ModifyOperation, key: string, value: unknown): ModifyOperation {
  const next = { ...operation };
  if (value === undefined || value === "") delete next[key];
  else next[key] = value;
  return next;
}

/** The composer's view of a stored replace-body operation. */
export function replaceBodyToComposer(operation: ModifyOperation): BodyComposerValue {
  const bodyType = (textOf(operation.bodyType) || "json") as BodyType;
  if (bodyType === "x-www-form-urlencoded") {
    const entries = listOf<{ key: string; value: string }>(operation.formEntries);
    const formData = entries.length
      ? entries.map((entry, index) => createEmptyKeyValueRow({ id: `${index}-${entry.key}`, key: entry.key, value: entry.value, valueType: "text" }))
      : createDefaultBodyComposerValue().formData;
    return { ...createDefaultBodyComposerValue(bodyType), formData };
  }
  return { ...createDefaultBodyComposerValue(bodyType), bodyContent: textOf(operation.content) };
}

/** A composer change written back into the operation. */
export function composerToReplaceBody(operation: ModifyOperation, value: BodyComposerValue): ModifyOperation {
  const payload = buildBodyComposerPayload(value);
  const next: ModifyOperation = { ...operation, bodyType: value.bodyType, content: payload.body ?? "" };
  if (value.bodyType === "x-www-form-urlencoded") next.formEntries = value.formData.map(({ key, value: v }) => ({ key, value: v }));
  else delete next.formEntries;
  const contentType = payload.contentType ?? (operation.contentType as string | undefined);
  if (contentType) next.contentType = contentType;
  else delete next.contentType;
  return next;
}

/**
 * The composer keeps its own rows while the user edits them (their ids must stay put while a
 * cell is open); a change of the operation from outside starts it afresh.
 */
function ReplaceBodyFields({ operation, onChange, readOnly }: { operation: ModifyOperation; onChange(op: ModifyOperation): void; readOnly?: boolean }) {
  const [local, setLocal] = useState(() => ({ operation, value: replaceBodyToComposer(operation) }));
  const current = local.operation === operation ? local.value : replaceBodyToComposer(operation);
  if (local.operation !== operation) setLocal({ operation, value: current });
  return (
    <Flex direction="column" gap="2">
      <RequestBodyComposer
        value={current}
        allowedBodyTypes={["json", "raw", "x-www-form-urlencoded"]}
        editorHeight={220}
        disabled={readOnly}
        onChange={(value) => {
          const next = composerToReplaceBody(operation, value);
          setLocal({ operation: next, value });
          onChange(next);
        }}
      />
      <FormField label="Content-Type">
        <CommitTextField value={textOf(operation.contentType)} placeholder="application/json" disabled={readOnly} onCommit={(text) => onChange(withField(operation, "contentType", text))} />
      </FormField>
    </Flex>
  );
}

function OperationFields({ operation, onChange, readOnly }: { operation: ModifyOperation; onChange(op: ModifyOperation): void; readOnly?: boolean }) {
  switch (kindOf(operation.type)) {
    case "rewrite_target":
      return (
        <Flex gap="2" align="end">
          <FormField label="Method">
            <HttpMethodSelect method={textOf(operation.method) || "NONE"} isFollow disabled={readOnly} testId="rewrite-method" onChange={(method) => onChange(withField(operation, "method", method === "NONE" ? undefined : method))} />
          </FormField>
          <Box style={{ flex: 1 }}>
            <FormField label="Path">
              <CommitTextField value={textOf(operation.url)} placeholder="/v2/$1" disabled={readOnly} testId="rewrite-path" onCommit={(url) => onChange(withField(operation, "url", url))} />
            </FormField>
          </Box>
        </Flex>
      );
    case "rewrite_status":
      return (
        <Flex gap="2" align="end">
          <FormField label="Status Code">
            <HttpStatusCodeSelect
              value={typeof operation.statusCode === "number" ? operation.statusCode : undefined}
              disabled={readOnly}
              testId="rewrite-status"
              onChange={(code, phrase) => onChange({ ...operation, statusCode: code, ...(phrase ? { statusMessage: phrase } : {}) })}
            />
          </FormField>
          <Box style={{ flex: 1 }}>
            <FormField label="Status Message">
              <CommitTextField value={textOf(operation.statusMessage)} placeholder="OK" disabled={readOnly} onCommit={(text) => onChange(withField(operation, "statusMessage", text))} />
            </FormField>
          </Box>
        </Flex>
      );
    case "set_headers":
      return <HeaderEntriesEditor entries={listOf(operation.entries)} readOnly={readOnly} onChange={(entries) => onChange({ ...operation, entries })} />;
    case "remove_headers":
      return <HeaderKeysEditor keys={listOf(operation.keys)} readOnly={readOnly} onChange={(keys) => onChange({ ...operation, keys })} />;
    case "rename_headers":
      return <RenameHeaderEntriesEditor entries={listOf(operation.entries)} readOnly={readOnly} onChange={(entries) => onChange({ ...operation, entries })} />;
    case "replace_body":
      return <ReplaceBodyFields operation={operation} onChange={onChange} readOnly={readOnly} />;
    case "patch_json_body":
      return <JsonPatchEditor operations={listOf<JsonPatchStep>(operation.operations)} readOnly={readOnly} onChange={(operations) => onChange({ ...operation, operations })} />;
    case "text_replace_body":
      return <TextReplaceEditor value={operation as TextReplaceValue} readOnly={readOnly} onChange={(partial) => onChange({ ...operation, ...partial })} />;
    default:
      return null;
  }
}

interface ModifyEditorProps<A> {
  action: A;
  onChange(action: A): void;
  readOnly?: boolean;
}

function ModifyEditor<A extends ModifyRequestAction | ModifyResponseAction>({ side, action, onChange, readOnly }: ModifyEditorProps<A> & { side: Side }) {
  const config = SIDE[side];
  const operations = action.operations ?? [];
  const report = (next: ModifyOperation[]) => onChange({ ...action, operations: sortModifyOperations(next, config.order) });
  const present = new Set(operations.map((operation) => operation.type));
  const missing = config.order.filter((type) => !present.has(type)).map((type) => ({ type, label: getModifyOperationLabel(type) }));
  return (
    <Flex direction="column" gap="2" data-testid={`modify-editor-${side}`}>
      {operations.length === 0 && (
        <Box className="empty-stage">
          <Text as="div" size="2">
            {config.emptyTitle}
          </Text>
          <Text as="div" size="1" color="gray">
            {config.emptyText}
          </Text>
        </Box>
      )}
      {operations.map((operation, index) => (
        <BuilderCard
          key={operation.type}
          title={getModifyOperationLabel(operation.type)}
          description={DESCRIPTIONS[operation.type] ?? ""}
          badge={badgeOf(operation)}
          orderIndex={index + 1}
          isLast={index === operations.length - 1}
          tone={side}
          readOnly={readOnly}
          testId={`operation-${operation.type}`}
          onDelete={() => report(operations.filter((o) => o.type !== operation.type))}
        >
          <OperationFields operation={operation} readOnly={readOnly} onChange={(next) => report(operations.map((o) => (o.type === operation.type ? next : o)))} />
        </BuilderCard>
      ))}
      <AddActionPopover label={config.addLabel} items={missing} readOnly={readOnly} onSelect={(type) => report([...operations, config.create(type)])} />
      {operations.length > 0 && (
        <Flex align="center" gap="2">
          <Badge color={config.footerColor}>{config.footerBadge}</Badge>
          <Text size="1" color="gray">
            {config.footerText}
          </Text>
        </Flex>
      )}
    </Flex>
  );
}

export const ModifyRequestEditor = (props: ModifyEditorProps<ModifyRequestAction>) => <ModifyEditor side="request" {...props} />;
export const ModifyResponseEditor = (props: ModifyEditorProps<ModifyResponseAction>) => <ModifyEditor side="response" {...props} />;
