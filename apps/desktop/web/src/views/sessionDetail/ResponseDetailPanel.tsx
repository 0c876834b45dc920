import { useMemo } from "react";
import type { SessionItem } from "../../stores/sessions/items";
import type { TlsInfo } from "../../bindings/generated";
import { buildRawResponse } from "./bodyText";
import { RESPONSE_TABS, useDetailTabs } from "./detailTabs";
import { ErrorView } from "./ErrorView";
import { buildClipboardHeaderText, formatSetCookie, parseSetCookies } from "./headers";
import { HttpsDecryptGuideCard } from "./HttpsDecryptGuideCard";
import { PanelFrame, type CopyRequest } from "./PanelFrame";
import { useBodyText } from "./useBodyText";
import { HeaderViewer, HTTPTimingViewer, NothingData, ResponseCookieViewer, TlsInfoViewerV3 } from "./Viewers";

export function ResponseDetailPanel({ item }: { item: SessionItem }) {
  const tab = useDetailTabs((s) => s.response);
  const setTab = useDetailTabs((s) => s.setResponseTab);
  const response = item.response;
  const headers = response?.headers ?? {};
  const setCookies = useMemo(() => response?.setCookies ?? [], [response?.setCookies]);
  const hasHeaders = Object.keys(headers).length > 0 || setCookies.length > 0;
  const cookies = useMemo(() => parseSetCookies(setCookies), [setCookies]);
  const blocked = !!response?.isStreaming || !!response?.responseCancelled;
  const body = useBodyText(item.id, "response", response, (tab === "body" || tab === "raw") && !blocked);
  const tls = (item.tls ?? (item.tls_info as TlsInfo | null | undefined)) || undefined;
  const timing = item.timing ?? item.timingDetail;

  let content: React.ReactNode;
  let copyRequest: CopyRequest | undefined;
  // A relayed tunnel's guide outranks the error its close may have left: the tunnel did carry traffic.
  if (response?.ssl?.encrypted) content = <HttpsDecryptGuideCard item={item} />;
  else if (item.isError) content = <ErrorView errmsg={item.errmsg} side="response" />;
  else if (tab === "headers") {
    content = hasHeaders ? <HeaderViewer headers={headers} setCookies={setCookies} context="response" /> : <NothingData text="无头部信息" />;
    if (response) copyRequest = { text: buildClipboardHeaderText({ headers, setCookies, context: "response" }), success: "头部信息已复制", empty: "暂无头部信息" };
  } else if (tab === "body") {
    if (response?.isStreaming) content = <NothingData text="响应流式传输中，稍后可查看" />;
    else if (response?.responseCancelled) content = <NothingData text="请求已取消，响应体不完整" />;
    else if (body.loading) content = <NothingData text="加载中..." />;
    else if (body.error) content = <NothingData text={body.error} />;
    else content = body.text ? <pre className="detail-pre">{body.text}</pre> : <NothingData text="无内容" />;
    if (response?.bodyTruncated) content = <>{<div className="detail-banner">响应体超过设置阈值，已截断，当前未进行完整捕获。</div>}{content}</>;
    if (response) copyRequest = { text: body.text, success: "响应正文已复制", empty: "暂无响应正文" };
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
    <PanelFrame side="response" tabs={RESPONSE_TABS} active={tab} onSelect={setTab} showTabs={!item.isError} copyRequest={copyRequest}>
      {content}
    </PanelFrame>
  );
}
