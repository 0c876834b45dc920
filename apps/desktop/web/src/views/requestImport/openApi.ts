// OpenAPI and Swagger documents (JSON) turned into one request per operation.

export interface OpenApiImport {
  type: "openapi";
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string;
  summary: string;
  description: string;
}

export const INVALID_OPENAPI = "无效的 OpenAPI 规范文件";

const OPERATIONS = ["get", "post", "put", "delete", "patch", "options", "head"] as const;

type Json = unknown;
const isObject = (value: Json): value is Record<string, Json> => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: Json) => (typeof value === "string" ? value : "");

/** A value that fits the schema: its example, else one built from its type; null for anything else. */
export function sampleOfSchema(schema: Json): Json {
  if (!isObject(schema)) return null;
  if ("example" in schema) return schema.example;
  if (schema.type === "object" && isObject(schema.properties)) {
    return Object.fromEntries(Object.entries(schema.properties).map(([name, property]) => [name, sampleOfSchema(property)]));
  }
  if (schema.type === "array" && schema.items !== undefined) return [sampleOfSchema(schema.items)];
  switch (schema.type) {
    case "string":
      return "string";
    case "number":
    case "integer":
      return 0;
    case "boolean":
      return false;
    case "object":
      return {};
    case "array":
      return [];
    default:
      return null;
  }
}

function headerParameters(operation: Record<string, Json>): Record<string, string> {
  const headers: Record<string, string> = {};
  const parameters = Array.isArray(operation.parameters) ? operation.parameters : [];
  for (const parameter of parameters) {
    if (!isObject(parameter) || parameter.in !== "header" || typeof parameter.name !== "string") continue;
    const value = parameter.example ?? parameter.default ?? "";
    headers[parameter.name] = typeof value === "string" ? value : JSON.stringify(value);
  }
  return headers;
}

function requestBody(operation: Record<string, Json>, headers: Record<string, string>): string {
  const content = isObject(operation.requestBody) ? operation.requestBody.content : undefined;
  if (!isObject(content)) return "";
  const [mediaType, media] = Object.entries(content)[0] ?? [];
  if (!mediaType) return "";
  headers["Content-Type"] = mediaType;
  if (!isObject(media)) return "";
  if ("example" in media) return typeof media.example === "string" ? media.example : JSON.stringify(media.example, null, 2);
  return JSON.stringify(sampleOfSchema(media.schema), null, 2);
}

/** One request per operation, path by path in document order; throws INVALID_OPENAPI without a version field. */
export function convertOpenApi(document: Json, onInvalid?: () => void): OpenApiImport[] {
  if (!isObject(document) || !("openapi" in document || "swagger" in document)) {
    onInvalid?.();
    throw new Error(INVALID_OPENAPI);
  }
  const firstServer = Array.isArray(document.servers) ? document.servers[0] : undefined;
  const baseUrl = isObject(firstServer) ? text(firstServer.url) : "";
  const requests: OpenApiImport[] = [];
  for (const [path, item] of Object.entries(isObject(document.paths) ? document.paths : {})) {
    if (!isObject(item)) continue;
    for (const method of OPERATIONS) {
      const operation = item[method];
      if (!isObject(operation)) continue;
      const headers = headerParameters(operation);
      const body = requestBody(operation, headers);
      requests.push({
        type: "openapi",
        method: method.toUpperCase(),
        url: baseUrl + path,
        headers,
        body,
        summary: text(operation.summary),
        description: text(operation.description),
      });
    }
  }
  return requests;
}
