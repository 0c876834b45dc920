// The Body tab of one side: the body viewer with the side's view type and JSON filter, and its
// action bar (viewer choice, filter, copy, copy JSON, sort).
import { useCallback, useState, type ReactNode } from "react";
import { toast } from "sonner";
import type { RequestPart, ResponsePart } from "../../stores/sessions/items";
import { ActionBar } from "../bodyViewers/ActionBar";
import { bodyDataToText, normalizeInlineBody } from "../bodyViewers/bodyData";
import { findHeaderText } from "../bodyViewers/headerLookup";
import { HttpBodyViewer } from "../bodyViewers/HttpBodyViewer";
import { BodySpinner } from "../bodyViewers/NothingData";
import { INVALID_JSON_MESSAGE, NO_JSON_FILTER, sortJsonKeys, stringifyJson, type JsonFilter } from "../bodyViewers/jsonFilter";
import type { BodyDirection } from "../bodyViewers/useBodyLoader";
import { buildViewTypeOptions, inferViewTypeFromContentType, type ViewType } from "../bodyViewers/viewTypes";
import type { BodyText } from "./useBodyText";

type CopyKind = "text" | "json" | "sorted";

const COPY_TEXTS: Record<BodyDirection, { success: string; empty: string }> = {
  request: { success: "请求正文已复制", empty: "暂无请求正文" },
  response: { success: "响应正文已复制", empty: "暂无响应正文" },
};

/** Why a response body cannot be copied yet, if it cannot. */
function responseCopyRefusal(part: RequestPart | ResponsePart | null | undefined): string | undefined {
  const response = part as ResponsePart | null | undefined;
  if (response?.isStreaming) return "响应流式传输中，稍后可查看";
  if (response?.responseCancelled) return "请求已取消，响应体不完整";
  return undefined;
}

class CopyRefused extends Error {}

function copiedText(kind: CopyKind, text: string): string {
  if (kind === "text") return text;
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    throw new CopyRefused(INVALID_JSON_MESSAGE);
  }
  return stringifyJson(kind === "sorted" ? sortJsonKeys(json) : json);
}

export function useBodyTab(props: { sessionId: string; direction: BodyDirection; part: RequestPart | ResponsePart | null | undefined; body: BodyText }): {
  content: ReactNode;
  actions: ReactNode;
} {
  const { sessionId, direction, part, body } = props;
  const inferred = inferViewTypeFromContentType(findHeaderText(part?.headers, "Content-Type"));
  // The choices belong to one session: another session (or a new inferred type) starts afresh.
  const viewKey = `${sessionId}:${inferred}`;
  const [viewChoice, setViewChoice] = useState<{ key: string; type: ViewType }>();
  const viewType = viewChoice?.key === viewKey ? viewChoice.type : inferred;
  const [filterChoice, setFilterChoice] = useState<{ id: string; filter: JsonFilter }>();
  const filter = filterChoice?.id === sessionId ? filterChoice.filter : NO_JSON_FILTER;
  const [copying, setCopying] = useState(false);

  // A stored session may hold its body in the database rather than in a file: what was loaded counts too.
  const hasBody = !!part && (normalizeInlineBody(part.body) !== undefined || !!part.bodyPath || body.body !== undefined);
  const { loadBody } = body;

  const copy = useCallback(
    async (kind: CopyKind) => {
      const texts = COPY_TEXTS[direction];
      const refusal = direction === "response" ? responseCopyRefusal(part) : undefined;
      if (refusal) return void toast.error(refusal);
      setCopying(true);
      try {
        const text = bodyDataToText(await loadBody());
        if (!text) return void toast.error(texts.empty);
        const copied = copiedText(kind, text);
        if (!navigator.clipboard) return void toast.error("当前环境不支持复制");
        await navigator.clipboard.writeText(copied);
        toast.success(kind === "text" ? texts.success : kind === "json" ? "JSON 已复制" : "JSON 已排序并复制");
      } catch (error) {
        if (error instanceof CopyRefused) return void toast.error(error.message);
        console.error("Copy failed:", error);
        toast.error("复制失败，请稍后重试");
      } finally {
        setCopying(false);
      }
    },
    [direction, part, loadBody],
  );

  // The panel's loader fetches a stored body once; the viewer shows what it brought.
  const content = !part ? null : body.loading ? (
    <BodySpinner />
  ) : body.error ? (
    <div className="body-error" data-testid="body-load-error">
      {body.error}
    </div>
  ) : (
    <HttpBodyViewer
      id={sessionId}
      direction={direction}
      viewType={viewType}
      body={body.body}
      bodyPath={part.bodyPath}
      bodySize={part.bodySize}
      headers={part.headers}
      jsonFilter={filter}
    />
  );

  const actions = (
    <ActionBar
      viewType={viewType}
      viewTypes={buildViewTypeOptions(inferred, viewType)}
      onViewTypeChange={(type) => setViewChoice({ key: viewKey, type })}
      jsonFilterTool={filter.tool}
      jsonFilterExpression={filter.expression}
      onJsonFilterToolChange={(tool) => setFilterChoice({ id: sessionId, filter: { tool, expression: tool === "none" ? "" : filter.expression } })}
      onJsonFilterExpressionChange={(expression) => setFilterChoice({ id: sessionId, filter: { tool: filter.tool, expression } })}
      onCopy={() => void copy("text")}
      onCopyJson={() => void copy("json")}
      onSortKeys={() => void copy("sorted")}
      disabled={copying || !hasBody}
    />
  );
  return { content, actions };
}
