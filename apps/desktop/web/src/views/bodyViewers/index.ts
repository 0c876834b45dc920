// Body viewers: what other views use to show, filter and edit HTTP bodies.
export { ActionBar, type ActionBarProps } from "./ActionBar";
export { AudioPlayer } from "./AudioPlayer";
export { BODY_PREVIEW_HIDE_THRESHOLD_BYTES, bodyDataToText, normalizeInlineBody, type BodyData } from "./bodyData";
export { BodyEditor, CodeViewer, JsonViewer } from "./CodeViewer";
export { fingerprintBytes, parseContentEncoding } from "./encoding";
export { HexViewerComponent, HexViewerV2 } from "./hex/HexViewerV2";
export { createHexViewer, type HexViewer, type HexViewerOptions } from "./hex/hexViewer";
export { HttpBodyViewer, type HttpBodyViewerProps } from "./HttpBodyViewer";
export { applyJsonFilter, NO_JSON_FILTER, runJqFilter, sortJsonKeys, stringifyJson, type JsonFilter, type JsonFilterTool } from "./jsonFilter";
export { NothingData } from "./NothingData";
export { buildRawRequest, buildRawResponse, joinHeaders, parseUrlParts } from "./rawHttp";
export { useBodyLoader, type BodyDirection } from "./useBodyLoader";
export { buildViewTypeOptions, getViewTypeLabel, inferViewTypeFromContentType, VIEW_TYPE_LABELS, type ViewType } from "./viewTypes";
