// The five tools of the workbench: ids, titles, descriptions and icons.
import { CodeIcon, ColumnsIcon, FileTextIcon, MixIcon, ViewGridIcon } from "@radix-ui/react-icons";
import type { ComponentType } from "react";

export const TOOL_IDS = ["qr-code", "code-snippet", "diff-text", "json-preview", "json-to-ts"] as const;
export type ToolId = (typeof TOOL_IDS)[number];

/** A tool's whole state: what it starts from and what it reports. */
export type ToolPayload = Record<string, unknown>;

export interface ToolWorkbenchMeta {
  title: string;
  description: string;
  icon: ComponentType;
}

const META: Record<ToolId, ToolWorkbenchMeta> = {
  "qr-code": { title: "二维码工具", description: "把 URL 转成二维码，适合移动端扫码访问。", icon: ViewGridIcon },
  "code-snippet": { title: "代码片段工具", description: "把 cURL 转成多语言请求代码。", icon: CodeIcon },
  "diff-text": { title: "Diff 文本工具", description: "对比两段文本、JSON 或配置内容。", icon: ColumnsIcon },
  "json-preview": { title: "JSON 预览工具", description: "实时格式化 JSON，并在错误时展示解析提示。", icon: FileTextIcon },
  "json-to-ts": { title: "JSON to TypeScript", description: "根据 JSON 结构生成 TypeScript 接口。", icon: MixIcon },
};

export function isToolId(value: unknown): value is ToolId {
  return typeof value === "string" && (TOOL_IDS as readonly string[]).includes(value);
}

export function getToolWorkbenchMeta(toolId: string): ToolWorkbenchMeta | undefined {
  return isToolId(toolId) ? META[toolId] : undefined;
}
