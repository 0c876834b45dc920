// Sends the request once more and opens the recorded and the fresh response side by side.
import type { SendRequestResponse } from "../../bindings/types";
import { useProxyStore } from "../../stores/proxyStore";
import type { SessionItem } from "../../stores/sessionStore";
import { toast } from "../../toast/Toaster";
import { createToolWorkbenchWindow, openWindowWithInit } from "../../windows/windowHelpers";
import { bodyDataToText } from "../bodyViewers/bodyData";
import { loadRequestBody } from "./requestBody";
import { buildRetryRequestParams, defaultDeps, runSingleAttempt } from "./retry";

export const NO_RECORDED_RESPONSE = "(无原始响应)";

/** "HTTP/1.1 <code> <message>", one line per header, an empty line and the body, joined by CR LF. */
export function rawResponseText(code: unknown, message: unknown, headers: Record<string, unknown> | null | undefined, body: string): string {
  const status = Number.isFinite(Number(code)) ? Number(code) : 0;
  const lines = [`HTTP/1.1 ${status} ${message ?? ""}`.replace(/\s+$/, "")];
  for (const [name, value] of Object.entries(headers ?? {})) lines.push(`${name}: ${String(value)}`);
  lines.push("");
  if (body) lines.push(body);
  return lines.join("\r\n");
}

export async function retryAndCompare(session: SessionItem, proxyUrl: string | null = useProxyStore.getState().getProxyUrl()): Promise<void> {
  try {
    const params = buildRetryRequestParams(session, proxyUrl, {}, await loadRequestBody(session));
    const outcome = await runSingleAttempt(defaultDeps.sendRequest, params);
    if (!outcome.ok) {
      toast.error(outcome.error || "重试请求失败");
      return;
    }
    const fresh = outcome.data as SendRequestResponse;
    const recorded = session.response;
    const original = recorded
      ? rawResponseText(recorded.statusCode ?? session.status ?? fresh.status, recorded.message ?? session.statusMessage ?? "", recorded.headers, bodyDataToText(recorded.body))
      : NO_RECORDED_RESPONSE;
    const modified = rawResponseText(fresh.status, fresh.status_text, fresh.headers, fresh.body ?? "");
    await openWindowWithInit({
      createWindow: () => createToolWorkbenchWindow("diff-text"),
      readyEvent: "tool-workbench-ready",
      initialEvent: "tool-workbench-initial",
      matchReady: (event, window) => {
        const payload = (event.payload ?? {}) as { label?: string; toolId?: string };
        return (payload.label === undefined || payload.label === window.label) && (payload.toolId === undefined || payload.toolId === "diff-text");
      },
      payload: JSON.stringify({ toolId: "diff-text", payload: { original, modified, language: "text" } }),
    });
    toast.success("已打开响应 Raw 对比");
  } catch (error) {
    console.error("重试并对比响应失败", error);
    toast.error("重试并对比响应失败");
  }
}
