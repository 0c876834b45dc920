import { parseBreakpointAbortInfo } from "../sessions/display";

const FALLBACK = {
  request: "请求发生错误",
  response: "无法解析主机名。请仔细检查域名或更改 DNS 设置，这可能会修复问题。",
};

/** The error text of a failed session; a breakpoint abort shows the reason given with it. */
export function errorViewText(errmsg: string | null | undefined, side: "request" | "response"): string {
  const text = errmsg ?? "";
  if (parseBreakpointAbortInfo(text).isBreakpointAbort) {
    const bar = text.indexOf("|");
    return (bar >= 0 ? text.slice(bar + 1).trim() : "") || "断点手动中止";
  }
  return text.trim() || FALLBACK[side];
}

export function ErrorView({ errmsg, side }: { errmsg: string | null | undefined; side: "request" | "response" }) {
  return (
    <div className="detail-error" data-testid={`detail-error-${side}`}>
      {errorViewText(errmsg, side)}
    </div>
  );
}
