// Pasted text and dropped files turned into requests for the composer.
import { parsesAsJson } from "../../components/keyValueRows";
import { curlBodyAsSent, loadCurlConverter, parserCurl, type ParsedCurl } from "../../helpers/curlConverter";
import type { RequestInitialData } from "../composer/requestModel";
import { convertOpenApi, type OpenApiImport } from "./openApi";
import { parseHttpRaw, type RawHttpImport } from "./rawRequest";

export type ImportResult = RequestInitialData | RawHttpImport | OpenApiImport[];

export interface ImportFeedback {
  success(text: string): void;
  error(text: string): void;
}

export const IMPORT_FAILED = "导入失败";
export const FILE_FAILED = "文件解析失败";
export const NO_OPENAPI_REQUESTS = "OpenAPI 中未解析出可导入的请求";
export const NOT_OPENAPI_JSON = "当前 JSON 不是可导入的 OpenAPI/Swagger 文档";
export const UNSUPPORTED_FILE = "仅支持 .json, .yaml, .yml 文件";
export const YAML_UNSUPPORTED = "YAML 格式暂不支持，请使用 JSON 格式";
export const INCORRECT_FORMAT = "Incorrect format";

const CURL_START = /^curl\s+(?:-X\s+\w+\s+)?/;
const RAW_REQUEST_LINE = /^(GET|POST|PUT|DELETE|PATCH|HEAD|OPTIONS)\s+\S.*\s+HTTP\/\d\.\d/i;

/** Whether the text is a cURL line, a raw request or JSON the import can take. */
export function isRecognisedImportText(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed.startsWith("curl")) {
    // An argument must follow "curl", possibly quoted: "curl 'https://…'" counts, "curl ''" and "curl > out" do not.
    const start = CURL_START.exec(trimmed);
    return !!start && /^[^'"\s>]/.test(trimmed.slice(start[0].length).replace(/^['"]+/, ""));
  }
  if (trimmed.includes("HTTP/")) return RAW_REQUEST_LINE.test(trimmed);
  if (trimmed.startsWith("{") || trimmed.startsWith("[")) return parsesAsJson(trimmed);
  return false;
}

const FORM_TYPE = "application/x-www-form-urlencoded";

/** A structured body as text: form fields form-encoded under a form type, anything else compact JSON. */
function curlBody(data: ParsedCurl["data"], headers: Record<string, string>): string | undefined {
  if (data === undefined || data === null) return undefined;
  if (typeof data === "string") return data;
  const contentType = Object.entries(headers).find(([name]) => name.toLowerCase() === "content-type")?.[1] ?? "";
  if (contentType.toLowerCase().includes(FORM_TYPE) && Object.values(data).every((value) => typeof value === "string")) {
    return new URLSearchParams(data as Record<string, string>).toString();
  }
  return JSON.stringify(data);
}

export const CURL_PARSER_UNAVAILABLE = "cURL 解析器加载失败，请稍后重试";

export async function importCurl(text: string): Promise<RequestInitialData> {
  try {
    await loadCurlConverter();
  } catch (error) {
    console.error("加载 cURL 解析器失败:", error);
    throw new Error(CURL_PARSER_UNAVAILABLE, { cause: error });
  }
  const parsed = await parserCurl(text);
  const headers = parsed.headers ?? {};
  // A -d/--data-* body goes out as curl sends it; fields only come from -F and --data-urlencode.
  const asSent = await curlBodyAsSent(text);
  if (asSent !== undefined) return { method: parsed.method, url: parsed.raw_url, headers, body: asSent, bodyAsSent: true };
  return { method: parsed.method, url: parsed.raw_url, headers, body: curlBody(parsed.data, headers) };
}

function importOpenApiText(text: string, feedback: ImportFeedback): OpenApiImport[] {
  const document: unknown = JSON.parse(text);
  const members = document && typeof document === "object" ? document : {};
  if (!("openapi" in members || "swagger" in members || "paths" in members)) throw new Error(NOT_OPENAPI_JSON);
  const requests = convertOpenApi(document, () => feedback.error(INCORRECT_FORMAT));
  if (!requests.length) throw new Error(NO_OPENAPI_REQUESTS);
  return requests;
}

/** Imports the text; undefined for empty text. Failures throw with the text to show. */
export async function importText(text: string, feedback: ImportFeedback): Promise<ImportResult | undefined> {
  const trimmed = text.trim();
  if (!trimmed) return undefined;
  if (trimmed.startsWith("curl")) {
    const result = await importCurl(trimmed);
    feedback.success("CURL 命令解析成功");
    return result;
  }
  if (trimmed.includes("HTTP/")) {
    const result = parseHttpRaw(trimmed);
    feedback.success("HTTP Raw 请求解析成功");
    return result;
  }
  if (trimmed.startsWith("{") || trimmed.startsWith("[")) {
    const requests = importOpenApiText(trimmed, feedback);
    feedback.success(`导入了 ${requests.length} 个请求`);
    return requests;
  }
  throw new Error(IMPORT_FAILED);
}

/** Imports an OpenAPI document file: JSON only; YAML is refused with its own text. */
export async function importFile(file: File, feedback: ImportFeedback): Promise<OpenApiImport[]> {
  const name = file.name.toLowerCase();
  if (name.endsWith(".yaml") || name.endsWith(".yml")) throw new Error(YAML_UNSUPPORTED);
  if (!name.endsWith(".json")) throw new Error(UNSUPPORTED_FILE);
  const requests = convertOpenApi(JSON.parse(await file.text()), () => feedback.error(INCORRECT_FORMAT));
  feedback.success(`成功导入 ${requests.length} 个请求`);
  return requests;
}
