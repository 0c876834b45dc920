// One direction's body: loaded when needed, decoded for reading, held back when very large,
// filtered when JSON, and shown in the viewer of its view type.
import { Badge, Button, Tooltip } from "@radix-ui/themes";
import { useEffect, useMemo, useState } from "react";
import { AudioPlayer } from "./AudioPlayer";
import { BODY_PREVIEW_HIDE_THRESHOLD_BYTES, bodyByteLength, bodyDataToText, hasBodyData, type BodyData } from "./bodyData";
import "./bodyViewers.css";
import { CodeViewer, JsonViewer, preloadCodeViewer } from "./CodeViewer";
import { parseContentEncoding } from "./encoding";
import { bodyFileName, downloadBody } from "./exportBody";
import { findHeaderText, mediaTypeOf } from "./headerLookup";
import { HexViewerV2 } from "./hex/HexViewerV2";
import { filterJsonText, NO_JSON_FILTER, type JsonFilter, type JsonFilterOutcome } from "./jsonFilter";
import { BodySpinner, NothingData } from "./NothingData";
import { useBodyLoader, type BodyDirection } from "./useBodyLoader";
import { useDecodedBody } from "./useDecodedBody";
import { useMediaUrl } from "./useMediaUrl";
import { codeLanguageOf, type ViewType } from "./viewTypes";

export interface HttpBodyViewerProps {
  id: string;
  direction: BodyDirection;
  viewType: ViewType;
  body?: unknown;
  bodyPath?: string | null;
  bodySize?: number | null;
  headers?: Record<string, unknown> | null;
  jsonFilter?: JsonFilter;
}

function useJsonFilterOutcome(data: BodyData | undefined, filter: JsonFilter, enabled: boolean): JsonFilterOutcome | undefined {
  const text = useMemo(() => (enabled ? bodyDataToText(data) : ""), [data, enabled]);
  const [outcome, setOutcome] = useState<{ source: string; filter: JsonFilter; result: JsonFilterOutcome }>();
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    void filterJsonText(text, filter).then((result) => {
      if (live) setOutcome({ source: text, filter, result });
    });
    return () => {
      live = false;
    };
  }, [text, filter, enabled]);
  if (!enabled) return undefined;
  // Without a filter the text is shown at once; a filter's result only for the text it ran on.
  if (filter.tool === "none" || !filter.expression.trim()) return { text };
  return outcome && outcome.source === text && outcome.filter === filter ? outcome.result : undefined;
}

function BodyContent(props: { viewType: ViewType; data: BodyData | undefined; mediaUrl: string | undefined; filter: JsonFilter }) {
  const { viewType, data } = props;
  const filtered = useJsonFilterOutcome(data, props.filter, viewType === "json" && hasBodyData(data));
  if (!hasBodyData(data)) return <NothingData message="无内容" />;
  switch (viewType) {
    case "image":
      return props.mediaUrl ? (
        <div className="body-media">
          <img src={props.mediaUrl} alt="响应图片" className="body-image" data-testid="body-image" />
        </div>
      ) : null;
    case "video":
      return props.mediaUrl ? (
        <div className="body-media">
          <video src={props.mediaUrl} controls className="body-video" data-testid="body-video" />
        </div>
      ) : null;
    case "audio":
      return props.mediaUrl ? <AudioPlayer url={props.mediaUrl} /> : null;
    case "json":
      if (!filtered) return <BodySpinner />;
      if ("error" in filtered)
        return (
          <div className="body-error" data-testid="json-filter-error">
            {filtered.error}
          </div>
        );
      return <JsonViewer json={filtered.text} />;
    case "hex":
    case "font":
    case "pdf":
      return <HexViewerV2 data={data} />;
    default:
      return <CodeViewer code={bodyDataToText(data)} language={codeLanguageOf(viewType)} />;
  }
}

export function HttpBodyViewer(props: HttpBodyViewerProps) {
  const { id, direction, viewType, headers } = props;
  const filter = props.jsonFilter ?? NO_JSON_FILTER;
  const loader = useBodyLoader({
    id,
    direction,
    bodyType: props.bodyPath ? "file" : "inline",
    bodySize: props.bodySize,
    inlineBody: props.body,
  });
  const encoding = parseContentEncoding(findHeaderText(headers, "Content-Encoding"));
  const { key: decodeKey, decoded, decoding } = useDecodedBody(loader.body, encoding);
  const contentType = findHeaderText(headers, "Content-Type");
  const mediaType = mediaTypeOf(contentType);

  const [rawChoice, setRawChoice] = useState<string>();
  const showRaw = rawChoice !== undefined && rawChoice === decodeKey;
  const viewerKey = `${id}:${direction}`;
  const [continuedFor, setContinuedFor] = useState<string>();

  const shown = decoded && !showRaw ? decoded : loader.body;
  const mediaUrl = useMediaUrl(shown, mediaType, viewType);
  const shownBytes = useMemo(() => bodyByteLength(shown), [shown]);
  const large = shownBytes > BODY_PREVIEW_HIDE_THRESHOLD_BYTES;
  // A body held back for its size is usually shown next: its viewer is fetched meanwhile.
  useEffect(() => {
    if (large) preloadCodeViewer();
  }, [large]);

  if (loader.loading || decoding) return <BodySpinner />;
  if (loader.error)
    return (
      <div className="body-error" data-testid="body-load-error">
        {loader.error}
      </div>
    );

  const held = large && continuedFor !== viewerKey;
  return (
    <div className="http-body-viewer" data-testid={`body-viewer-${direction}`} data-view-type={viewType}>
      {decoded && (
        <div className="body-decoded-bar" data-testid="body-decoded-bar">
          <Tooltip content="当前展示为解压后的 Body（仅用于查看，未修改代理传输数据）。">
            <Badge size="1" color="green">
              已解压展示
            </Badge>
          </Tooltip>
          <span className="body-decoded-encoding">Content-Encoding: {encoding}</span>
          <Badge size="1" variant={showRaw ? "soft" : "solid"} className="body-toggle" data-testid="body-show-decoded" onClick={() => setRawChoice(undefined)}>
            解压后
          </Badge>
          <Badge size="1" variant={showRaw ? "solid" : "soft"} className="body-toggle" data-testid="body-show-raw" onClick={() => setRawChoice(decodeKey)}>
            原始
          </Badge>
        </div>
      )}
      <div className="body-viewer-content">
        {held ? (
          <div className="body-held" data-testid="body-held">
            <span>超过 5MB 的正文默认隐藏以保证性能。</span>
            <div className="body-held-actions">
              <Button size="1" onClick={() => setContinuedFor(viewerKey)} data-testid="body-continue">
                继续预览
              </Button>
              <Button size="1" variant="soft" onClick={() => downloadBody(shown, bodyFileName(direction, id), contentType)} data-testid="body-download">
                下载后查看
              </Button>
            </div>
          </div>
        ) : (
          <BodyContent viewType={viewType} data={shown} mediaUrl={mediaUrl} filter={filter} />
        )}
      </div>
    </div>
  );
}

