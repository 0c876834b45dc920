import { describe, expect, test } from "vitest";
import { buildBodyComposerPayload, createEmptyKeyValueRow, inferBodyComposerValue } from "../../../components/keyValueRows";
import { ALL_HTTP_STATUS, STATUS_ITEMS } from "../../../helpers/httpStatus";
import { getHeaderKeySuggestions, getHeaderValueSuggestions, HTTP_HEADER_KEYS, HTTP_HEADER_VALUES } from "../../../helpers/headerSuggestions";
import { composerToReplaceBody, replaceBodyToComposer } from "../components/actions/ModifyEditor";
import { convertJsonPatchStep, type JsonPatchStep } from "../components/actions/OperationEditors";
import {
  createDefaultModifyResponseOperation,
  MODIFY_REQUEST_OPERATION_ORDER,
  sortModifyOperations,
  summarizeModifyRequestAction,
} from "../model/modifyOperations";
import { getActionSecondaryHint, getActionSummary } from "../model/summaries";

describe("modify operations", () => {
  test("summaries name the operations by label, in list order", () => {
    expect(summarizeModifyRequestAction({ operations: [] })).toBe("尚未添加修改动作");
    const action = { type: "modify_response" as const, operations: [{ type: "set_response_headers" }, { type: "rewrite_response_status" }] };
    expect(getActionSummary(action)).toBe("Set Headers / Rewrite StatusCode / Message");
  });

  test("operations sort by the fixed order; unknown kinds last", () => {
    const sorted = sortModifyOperations([{ type: "x" }, { type: "replace_request_body" }, { type: "rewrite_request_target" }], MODIFY_REQUEST_OPERATION_ORDER);
    expect(sorted.map((o) => o.type)).toEqual(["rewrite_request_target", "replace_request_body", "x"]);
  });

  test.each([
    ["set_response_headers", { entries: [{ key: "", value: "" }] }],
    ["remove_response_headers", { keys: [] }],
    ["rename_response_headers", { entries: [{ oldKey: "", newKey: "" }] }],
    ["replace_response_body", { bodyType: "json", content: "", contentType: "application/json" }],
    ["patch_json_response_body", { operations: [{ op: "set", path: "$.", value: "" }] }],
    ["text_replace_response_body", { find: "", replace: "", replaceAll: true }],
    ["rewrite_response_status", {}],
  ] as const)("default %s", (type, fields) => {
    expect(createDefaultModifyResponseOperation(type)).toEqual({ type, ...fields });
  });

  test("a form body keeps every row but sends only the enabled pairs; reopened rows are all enabled", () => {
    const start = { type: "replace_request_body", bodyType: "x-www-form-urlencoded", content: "", contentType: "application/x-www-form-urlencoded" };
    const value = replaceBodyToComposer(start);
    value.formData = [createEmptyKeyValueRow({ key: "a", value: "1 2" }), createEmptyKeyValueRow({ key: "b", value: "2", enabled: false })];
    const stored = composerToReplaceBody(start, value);
    expect(stored).toEqual({
      ...start,
      content: "a=1+2",
      formEntries: [
        { key: "a", value: "1 2" },
        { key: "b", value: "2" },
      ],
    });
    const reopened = replaceBodyToComposer(stored).formData;
    expect(reopened.map((row) => [row.id, row.key, row.enabled])).toEqual([
      ["0-a", "a", true],
      ["1-b", "b", true],
    ]);
  });

  test("raw bodies keep the previous content type; json sets its own", () => {
    const op = { type: "replace_response_body", bodyType: "json", content: "{}", contentType: "text/x-mine" };
    expect(composerToReplaceBody(op, { ...replaceBodyToComposer(op), bodyType: "raw", bodyContent: "hi" })).toEqual({ ...op, bodyType: "raw", content: "hi" });
    expect(composerToReplaceBody(op, replaceBodyToComposer(op)).contentType).toBe("application/json");
  });

  test.each([
    ["form content type", "application/x-www-form-urlencoded; charset=utf-8", "a=1&b=2", "x-www-form-urlencoded"],
    ["empty body", undefined, "", "none"],
    ["json body", "text/plain", '{"a":1}', "json"],
    ["other text", undefined, "hello", "raw"],
  ])("inferring the composer from a %s", (_name, contentType, body, kind) => {
    const value = inferBodyComposerValue(contentType, body);
    expect(value.bodyType).toBe(kind);
    if (kind === "x-www-form-urlencoded") expect(buildBodyComposerPayload(value)).toEqual({ body: "a=1&b=2", contentType: "application/x-www-form-urlencoded" });
  });

  test.each<[string, JsonPatchStep, JsonPatchStep["op"], JsonPatchStep]>([
    ["rename to set takes the target name as path", { op: "rename", from: "$.a", to: "b" }, "set", { op: "set", path: "b", value: "" }],
    ["set to rename takes the path as source", { op: "set", path: "$.a", value: 1 }, "rename", { op: "rename", from: "$.a", to: "$." }],
    ["rename to remove takes the source", { op: "rename", from: "$.a", to: "b" }, "remove", { op: "remove", path: "$.a" }],
    ["set to set keeps the value", { op: "set", path: "$.a", value: 1 }, "set", { op: "set", path: "$.a", value: 1 }],
  ])("json patch: %s", (_name, step, op, expected) => {
    expect(convertJsonPatchStep(step, op)).toEqual(expected);
  });
});

describe("picker data", () => {
  test("status codes, header names and values are complete", () => {
    expect(ALL_HTTP_STATUS).toHaveLength(62);
    expect(STATUS_ITEMS.find((s) => s.code === 418)?.label).toBe("418 I'm a teapot");
    expect(HTTP_HEADER_KEYS).toHaveLength(53);
    expect(Object.values(HTTP_HEADER_VALUES).flat()).toHaveLength(96);
    expect(getHeaderKeySuggestions("content-t").map((s) => s.value)).toEqual(["Content-Type"]);
    expect(getHeaderValueSuggestions("content-type", "")).toEqual([]);
    expect(getHeaderValueSuggestions("Authorization", "bear").map((s) => s.value)).toEqual(["Bearer "]);
  });

  test.each([
    ["both speeds", { type: "rate_limit", requestSpeed: { max: 1 }, responseSpeed: { max: 1 } }, "当前限速动作同时配置了请求与响应方向，建议拆分为两个阶段动作。"],
    ["breakpoint both", { type: "breakpoint" }, "当前断点同时作用于请求与响应，建议拆分为两个阶段动作。"],
    ["response offline", { type: "rate_limit", mode: "offline", responseSpeed: { max: 1 } }, "当前模式会在响应阶段中断传输。"],
    ["request offline", { type: "rate_limit", mode: "offline", requestSpeed: { max: 1 } }, "当前模式会直接返回 503，不会继续发送到上游。"],
    ["map local", { type: "forward", subType: "local_file" }, "MapLocal 会直接生成本地响应，但仍可进入后续响应阶段。"],
    ["proxy with auth", { type: "select_upstream_proxy", proxyType: "Http", host: "h", port: 1, auth: { username: "u" } }, "当前代理会携带用户名密码认证。"],
    ["delay", { type: "delay_request", delayMs: 1 }, undefined],
  ] as const)("hint: %s", (_name, action, hint) => {
    expect(getActionSecondaryHint(action as never)).toBe(hint);
  });
});
