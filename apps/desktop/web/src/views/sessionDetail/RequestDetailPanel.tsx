import { Button } from "@radix-ui/themes";
import { useMemo, useState } from "react";
import { toast } from "sonner";
import type { BreakpointHit } from "../../stores/breakpointStore";
import type { SessionItem } from "../../stores/sessions/items";
import { buildRawRequest } from "./bodyText";
import { REQUEST_TABS, useDetailTabs } from "./detailTabs";
import { ErrorView } from "./ErrorView";
import { setFullCapture, useFullCaptureOn } from "./fullCapture";
import { buildClipboardHeaderText, parseQueryParams, parseRequestCookies } from "./headers";
import { PanelFrame, type CopyRequest } from "./PanelFrame";
import { useBodyTab } from "./BodyTab";
import { useBodyText } from "./useBodyText";
import { HeaderViewer, NothingData, RequestCookieViewer } from "./Viewers";

function CaptureFullFileBanner() {
  const captureOn = useFullCaptureOn();
  const [busy, setBusy] = useState(false);
  const switchOn = async () => {
    if (busy || captureOn) return;
    setBusy(true);
    const stored = await setFullCapture(true, { readFailed: "读取配置失败", writeFailed: "开启 Capture full file 失败" });
    setBusy(false);
    if (stored) toast.success("Capture full file 已开启，可在设置中关闭");
  };
  return (
    <div className="detail-banner" data-testid="request-truncated">
      请求体已截断，当前未完整捕获。
      <Button size="1" variant="soft" disabled={captureOn || busy} onClick={() => void switchOn()}>
        Capture full file
      </Button>
    </div>
  );
}

export function RequestDetailPanel({ item, breakpointHit }: { item: SessionItem; breakpointHit?: BreakpointHit }) {
  const tab = useDetailTabs((s) => s.request);
  const setTab = useDetailTabs((s) => s.setRequestTab);
  const request = item.request;
  const headers = useMemo(() => request?.headers ?? {}, [request?.headers]);
  const hasHeaders = Object.keys(headers).length > 0;
  const url = request?.url ?? item.url;
  const query = useMemo(() => parseQueryParams(url), [url]);
  const cookies = useMemo(() => parseRequestCookies(headers), [headers]);
  const body = useBodyText(item.id, "request", request, tab === "body" || tab === "raw");
  const bodyTab = useBodyTab({ sessionId: item.id, direction: "request", part: request, body });
  const raw = request ? buildRawRequest({ ...request, url: request.url ?? item.url }, body.text) : "";

  let content: React.ReactNode;
  let copyRequest: CopyRequest | undefined;
  let actions: React.ReactNode;
  if (item.isError) content = <ErrorView errmsg={item.errmsg} side="request" />;
  else if (tab === "headers") {
    content = hasHeaders ? <HeaderViewer headers={headers} context="request" /> : <NothingData text="无头部信息" />;
    copyRequest = { text: buildClipboardHeaderText({ headers, context: "request" }), success: "头部信息已复制", empty: "暂无头部信息" };
  } else if (tab === "body") {
    content = bodyTab.content ?? <NothingData text="无内容" />;
    if (request?.bodyTruncated) content = <><CaptureFullFileBanner />{content}</>;
    actions = bodyTab.actions;
  } else if (tab === "query") {
    const entries = query ? Object.keys(query).length : 0;
    content = entries ? <HeaderViewer headers={query} context="generic" /> : <NothingData text="无查询参数" />;
    copyRequest = {
      text: query ? Object.entries(query).map(([name, value]) => `${name}=${value}`).join("&") : "",
      success: "查询参数已复制",
      empty: query ? "暂无查询参数" : "无法解析查询参数",
    };
  } else if (tab === "cookies") {
    content = cookies.length ? <RequestCookieViewer cookies={cookies} /> : <NothingData text="无 Cookies" />;
    copyRequest = { text: cookies.map((c) => `${c.name}=${c.value}`).join("; "), success: "Cookies 已复制", empty: "暂无 Cookies" };
  } else {
    content = request ? <pre className="detail-pre" data-testid="raw-request">{raw}</pre> : <NothingData text="暂无请求数据" />;
    copyRequest = { text: request ? raw : "", success: "原始内容已复制", empty: "暂无原始内容" };
  }

  return (
    <PanelFrame side="request" tabs={REQUEST_TABS} active={tab} onSelect={setTab} showTabs={!item.isError} copyRequest={copyRequest} actions={actions} breakpointHit={breakpointHit}>
      {content}
    </PanelFrame>
  );
}
