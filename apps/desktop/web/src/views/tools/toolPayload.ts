// What a tool window is handed by its opener: {toolId, payload}, as a JSON text or an object.
import { isToolId, type ToolId, type ToolPayload } from "./toolMeta";

export interface ToolWindowInit {
  toolId: ToolId;
  payload: ToolPayload;
}

/** The payload meant for `toolId`, or undefined for a malformed message or one meant for another tool. */
export function parseToolWindowInit(message: unknown, toolId: string): ToolWindowInit | undefined {
  let value = message;
  if (typeof message === "string") {
    try {
      value = JSON.parse(message);
    } catch (error) {
      console.error("工具窗口初始化数据解析失败:", error);
      return undefined;
    }
  }
  if (!value || typeof value !== "object") return undefined;
  const init = value as { toolId?: unknown; payload?: unknown };
  if (!isToolId(init.toolId) || init.toolId !== toolId) return undefined;
  const payload = init.payload && typeof init.payload === "object" ? (init.payload as ToolPayload) : {};
  return { toolId: init.toolId, payload };
}

export const text = (payload: ToolPayload, key: string): string | undefined =>
  typeof payload[key] === "string" ? (payload[key] as string) : undefined;
