// jq and JSONPath filters over a JSON body, and the JSON helpers of the body actions.
// Both evaluators are plain JavaScript (no eval, no WebAssembly) and load only when first used.

export type JsonFilterTool = "none" | "jq" | "jsonpath";

export interface JsonFilter {
  tool: JsonFilterTool;
  expression: string;
}

export const NO_JSON_FILTER: JsonFilter = { tool: "none", expression: "" };

export const INVALID_JSON_MESSAGE = "内容不是有效 JSON";
const FILTER_FAILED_MESSAGE = "过滤失败，请检查语法";
const JQ_FAILED_MESSAGE = "jq 过滤失败";

export function stringifyJson(value: unknown): string {
  return JSON.stringify(value === undefined ? null : value, null, 2);
}

/** Object keys sorted recursively; arrays keep their order. */
export function sortJsonKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortJsonKeys);
  if (value && typeof value === "object") {
    const sorted: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) sorted[key] = sortJsonKeys((value as Record<string, unknown>)[key]);
    return sorted;
  }
  return value;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : "");

/** Every output of a jq program, in order. */
export async function runJqFilter(expression: string, json: unknown): Promise<unknown[]> {
  const { compile } = await import("@michaelhomer/jqjs");
  try {
    return Array.from(compile(expression)(json));
  } catch (error) {
    throw new Error(messageOf(error) || JQ_FAILED_MESSAGE, { cause: error });
  }
}

export async function runJsonPath(expression: string, json: unknown): Promise<unknown[]> {
  const { query } = await import("jsonpath-rfc9535");
  return query(json as never, expression.trim());
}

export async function applyJsonFilter(tool: JsonFilterTool, expression: string, json: unknown): Promise<unknown> {
  if (tool === "jq") return runJqFilter(expression, json);
  if (tool === "jsonpath") return runJsonPath(expression, json);
  return json;
}

export type JsonFilterOutcome = { text: string } | { error: string };

/** The text a JSON view shows for a body under a filter, or the message of what failed. */
export async function filterJsonText(text: string, filter: JsonFilter): Promise<JsonFilterOutcome> {
  if (filter.tool === "none" || !filter.expression.trim()) return { text };
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch (error) {
    return { error: messageOf(error) || INVALID_JSON_MESSAGE };
  }
  try {
    const result = await applyJsonFilter(filter.tool, filter.expression, json);
    return { text: stringifyJson(result ?? null) };
  } catch (error) {
    return { error: messageOf(error) || FILTER_FAILED_MESSAGE };
  }
}
