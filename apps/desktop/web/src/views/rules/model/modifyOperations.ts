// The operations of a modify action: their fixed order, labels and defaults. The engine runs
// them in this order, so the editor keeps the list sorted by it.

export type ModifyOperation = Record<string, unknown> & { type: string };

export const MODIFY_REQUEST_OPERATION_ORDER = [
  "rewrite_request_target",
  "set_request_headers",
  "remove_request_headers",
  "rename_request_headers",
  "replace_request_body",
  "patch_json_request_body",
  "text_replace_request_body",
] as const;

export const MODIFY_RESPONSE_OPERATION_ORDER = [
  "rewrite_response_status",
  "set_response_headers",
  "remove_response_headers",
  "rename_response_headers",
  "replace_response_body",
  "patch_json_response_body",
  "text_replace_response_body",
] as const;

export type ModifyRequestOperationType = (typeof MODIFY_REQUEST_OPERATION_ORDER)[number];
export type ModifyResponseOperationType = (typeof MODIFY_RESPONSE_OPERATION_ORDER)[number];
export type ModifyOperationType = ModifyRequestOperationType | ModifyResponseOperationType;

export const MODIFY_REQUEST_OPERATION_LABELS: Record<ModifyRequestOperationType, string> = {
  rewrite_request_target: "Rewrite Method / Path",
  set_request_headers: "Set Headers",
  remove_request_headers: "Remove Headers",
  rename_request_headers: "Rename Headers",
  replace_request_body: "Replace Request Body",
  patch_json_request_body: "Patch JSON Request Body",
  text_replace_request_body: "Text Replace Request Body",
};

export const MODIFY_RESPONSE_OPERATION_LABELS: Record<ModifyResponseOperationType, string> = {
  rewrite_response_status: "Rewrite StatusCode / Message",
  set_response_headers: "Set Headers",
  remove_response_headers: "Remove Headers",
  rename_response_headers: "Rename Headers",
  replace_response_body: "Replace Response Body",
  patch_json_response_body: "Patch JSON Response Body",
  text_replace_response_body: "Text Replace Response Body",
};

const OPERATION_LABELS: Record<string, string> = { ...MODIFY_REQUEST_OPERATION_LABELS, ...MODIFY_RESPONSE_OPERATION_LABELS };

/** The default record of an operation kind; the same shape on both sides. */
function defaultOperationFields(type: string): Record<string, unknown> {
  if (type.startsWith("set_")) return { entries: [{ key: "", value: "" }] };
  if (type.startsWith("remove_")) return { keys: [] };
  if (type.startsWith("rename_")) return { entries: [{ oldKey: "", newKey: "" }] };
  if (type.startsWith("replace_")) return { bodyType: "json", content: "", contentType: "application/json" };
  if (type.startsWith("patch_json_")) return { operations: [{ op: "set", path: "$.", value: "" }] };
  if (type.startsWith("text_replace_")) return { find: "", replace: "", replaceAll: true };
  return {};
}

export function createDefaultModifyRequestOperation(type: ModifyRequestOperationType): ModifyOperation {
  return { type, ...defaultOperationFields(type) };
}

export function createDefaultModifyResponseOperation(type: ModifyResponseOperationType): ModifyOperation {
  return { type, ...defaultOperationFields(type) };
}

export function createDefaultModifyRequestAction(id: string) {
  return { id, enabled: true, type: "modify_request" as const, operations: [] as ModifyOperation[] };
}

export function createDefaultModifyResponseAction(id: string) {
  return { id, enabled: true, type: "modify_response" as const, operations: [] as ModifyOperation[] };
}

export const getModifyOperationLabel = (type: string) => OPERATION_LABELS[type] ?? type;

function summarize(operations: readonly ModifyOperation[] | undefined): string {
  return operations?.length ? operations.map((operation) => getModifyOperationLabel(operation.type)).join(" / ") : "尚未添加修改动作";
}

export const summarizeModifyRequestAction = (action: { operations?: readonly ModifyOperation[] }) => summarize(action.operations);
export const summarizeModifyResponseAction = (action: { operations?: readonly ModifyOperation[] }) => summarize(action.operations);

/** Sorts by the fixed order of the side; kinds outside it go last, ties keep their order. */
export function sortModifyOperations(operations: readonly ModifyOperation[], order: readonly string[]): ModifyOperation[] {
  const rank = (type: string) => {
    const at = order.indexOf(type);
    return at < 0 ? order.length : at;
  };
  return operations
    .map((operation, index) => ({ operation, index }))
    .sort((a, b) => rank(a.operation.type) - rank(b.operation.type) || a.index - b.index)
    .map(({ operation }) => operation);
}
