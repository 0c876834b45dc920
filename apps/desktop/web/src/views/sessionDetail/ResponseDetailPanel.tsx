import { Badge } from "@radix-ui/themes";
import { useEffect, useMemo, useState } from "react";
import { toast } from "sonner";
import type { BreakpointHit } from "../../stores/breakpointStore";
import type { SessionItem } from "../../stores/sessions/items";
import type { TlsInfo } from "../../bindings/generated";
import { buildRawResponse } from "./bodyText";
import { RESPONSE_TABS, useDetailTabs } from "./detailTabs";
import { ErrorView } from "./ErrorView";
import { setFullCapture, useFullCaptureOn } from "./fullCapture";
import { buildClipboardHeaderText, formatSetCookie, parseSetCookies } from "./headers";
import { HttpsDecryptGuideCard } from "./HttpsDecryptGuideCard";
import { PanelFrame, type CopyRequest } from "./PanelFrame";
import { useBodyTab } from "./BodyTab";
import { useBodyText } from "./useBodyText";
import { HeaderViewer, HTTPTimingViewer, NothingData, ResponseCookieViewer, TlsInfoViewerV3 } from "./Viewers";

const SWITCH_ON_TEXTS = { readFailed: "读取配置失败", writeFailed: "开启完整捕获失败" };
const SWITCH_OFF_TEXTS = { readFailed: "读取配置失败", writeFailed: "关闭完整捕获失败" };

/** Switching full capture on from this panel, remembered for the session it was done for. */
function useFullCaptureSwitch(sessionId: string) {
  const [busy, setBusy] = useState(false);
  const [switchedFor, setSwitchedFor] = useState<string>();
  const captureOn = useFullCaptureOn();
  useEffect(() => setSwitchedFor(undefined), [sessionId]);
  const run = async (enabled: boolean) => {
    setBusy(true);
    try {
      return await setFullCapture(enabled, enabled ? SWITCH_ON_TEXTS : SWITCH_OFF_TEXTS);
    } finally {
      setBusy(false);
    }
  };
  const undo = async () => {
    if (busy) return;
    if (!(await run(false))) return;
    setSwitchedFor(undefined);
    toast.success("完整捕获已关闭，可在 设置 -> 高级 中开启");
  };
  const switchOn = async () => {
    if (busy || captureOn) return;
    if (!(await run(true))) return;
    setSwitchedFor(sessionId);
    toast.success("完整捕获已开启，可在 设置 -> 高级 中关闭", {
      duration: 3000,
      action: { label: "Undo", onClick: () => void undo() },
    });
  };
  return { busy, captureOn, switchedHere: switchedFor === sessionId, switchOn };
}

export function ResponseDetailPanel({ item, breakpointHit }: { item: SessionItem; breakpointHit?: BreakpointHit }) {
  const tab = useDetailTabs((s) => s.response);
  const setTab = useDetailTabs((s) => s.setResponseTab);
  const response = item.response;
  const headers = response?.headers ?? {};
  const setCookies = useMemo(() => response?.setCookies ?? [], [response?.setCookies]);
  const hasHeaders = Object.keys(headers).length > 0 || setCookies.length > 0;
  const cookies = useMemo(() => parseSetCookies(setCookies), [setCookies]);
  const blocked = !!response?.isStreaming || !!response?.responseCancelled;
  const body = useBodyText(item.id, "response", response, (tab === "body" || tab === "raw") && !blocked);
  const bodyTab = useBodyTab({ sessionId: item.id, direction: "response", part: response, body });
  const tls = (item.tls ?? (item.tls_info as TlsInfo | null | undefined)) || undefined;
  const timing = item.timing ?? item.timingDetail;
  const capture = useFullCaptureSwitch(item.id);

  let content: React.ReactNode;
  let copyRequest: CopyRequest | undefined;
  let actions: React.ReactNode;
  // A relayed tunnel's guide outranks the error its close may have left: the tunnel did carry traffic.
  if (response?.ssl?.encrypted) content = <HttpsDecryptGuideCard item={item} />;
  else if (item.isError) content = <ErrorView errmsg={item.errmsg} side="response" />;
  else if (tab === "headers") {
    content = hasHeaders ? <HeaderViewer headers={headers} setCookies={setCookies} context="response" /> : <NothingData text="无头部信息" />;
    if (response) copyRequest = { text: buildClipboardHeaderText({ headers, setCookies, context: "response" }), success: "头部信息已复制", empty: "暂无头部信息" };
  } else if (tab === "body") {
    if (response?.isStreaming) content = <NothingData text="响应流式传输中，稍后可查看" />;
    else if (response?.responseCancelled) content = <NothingData text="请求已取消，响应体不完整" />;
    else if (response?.bodyTruncated && !capture.captureOn)
      content = (
        <div className="detail-banner" data-testid="response-truncated">
          响应体超过设置阈值，已截断，当前未进行完整捕获。
          <Badge asChild size="1" color="amber">
            <button type="button" disabled={capture.busy} onClick={() => void capture.switchOn()} data-testid="response-capture-full">
              开启完整捕获
            </button>
          </Badge>
        </div>
      );
    else if (response?.bodyTruncated && capture.switchedHere) content = <NothingData text="完整捕获已开启，请尝试重新发起请求即可看到完整内容。" />;
    else content = bodyTab.content ?? <NothingData text="无内容" />;
    if (response) actions = bodyTab.actions;
  } else if (tab === "cookies") {
    content = cookies.length ? <ResponseCookieViewer cookies={cookies} /> : <NothingData text="无 Set-Cookies" />;
    if (response) copyRequest = { text: cookies.map(formatSetCookie).join("\n"), success: "Set-Cookies 已复制", empty: "暂无 Set-Cookies" };
  } else if (tab === "raw") {
    const raw = response ? buildRawResponse(response, body.text) : "";
    content = response ? <pre className="detail-pre" data-testid="raw-response">{raw}</pre> : <NothingData text="暂无响应数据" />;
    if (response) copyRequest = { text: raw, success: "原始内容已复制", empty: "暂无原始内容" };
  } else if (tab === "tls") content = tls ? <TlsInfoViewerV3 tlsInfo={tls} /> : <NothingData text="无 TLS 信息" />;
  else content = <HTTPTimingViewer timing={timing} method={item.method} />;

  return (
    <PanelFrame side="response" tabs={RESPONSE_TABS} active={tab} onSelect={setTab} showTabs={!item.isError} copyRequest={copyRequest} actions={actions} breakpointHit={breakpointHit}>
      {content}
    </PanelFrame>
  );
}
