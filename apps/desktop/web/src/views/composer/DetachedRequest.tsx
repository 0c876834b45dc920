// One recorded session's detail in a window of its own (route "/request/:requestId/detach").
import { Box, Flex, Heading, Text } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { useParams } from "react-router-dom";
import { commands } from "../../bindings/commands";
import { currentLabel, emitTo, isLinux, isWindows, listen } from "../../shell";
import { useSessionStore } from "../../stores/sessionStore";
import type { SessionItem } from "../../stores/sessions/items";
import { WindowControls } from "../../windows/WindowControls";
import { DetailPanelView } from "../sessionDetail/DetailPanel";
import { mapSessionDetailToItem } from "./sessionDetailItem";

export const DETACHED_REQUEST_INITIAL_EVENT = "detached-request-initial";
export const DETACHED_REQUEST_READY_EVENT = "detached-request-ready";

type LoadState = "idle" | "loading" | "error" | "empty";

interface DetachedInitial {
  session?: SessionItem;
  requestId?: string;
}

function parseDetachedPayload(payload: unknown): DetachedInitial | undefined {
  if (typeof payload !== "string") return payload && typeof payload === "object" ? (payload as DetachedInitial) : undefined;
  try {
    return JSON.parse(payload) as DetachedInitial;
  } catch (error) {
    console.error("解析请求详情初始数据失败:", error);
    return undefined;
  }
}

function statusText(requestId: string | undefined, state: LoadState): string {
  if (!requestId) return "缺少请求 ID";
  if (state === "loading") return "正在加载请求数据...";
  if (state === "error") return "加载失败，请稍后重试";
  return "未找到请求数据";
}

export function DetachedRequest() {
  const params = useParams();
  const [requestId, setRequestId] = useState(params.requestId);
  const [given, setGiven] = useState<SessionItem>();
  const [loaded, setLoaded] = useState<SessionItem>();
  const [state, setState] = useState<LoadState>("idle");
  const fromStore = useSessionStore((s) => (requestId ? s.sessions.find((item) => item.id === requestId) : undefined));

  useEffect(() => setRequestId(params.requestId), [params.requestId]);

  useEffect(() => {
    let live = true;
    const unlisten = listen<unknown>(DETACHED_REQUEST_INITIAL_EVENT, ({ payload }) => {
      const initial = parseDetachedPayload(payload);
      if (!live || !initial) return;
      setGiven((current) => initial.session ?? (initial.requestId ? undefined : current));
      if (initial.requestId) setRequestId(initial.requestId);
    });
    void emitTo("main", DETACHED_REQUEST_READY_EVENT, { label: currentLabel() });
    return () => {
      live = false;
      unlisten();
    };
  }, []);

  useEffect(() => {
    setLoaded(undefined);
    if (!requestId || fromStore) return;
    let live = true;
    setState("loading");
    commands
      .getSessionDetail(requestId)
      .then((answer) => {
        if (!live) return;
        if (answer.status === "ok") {
          setLoaded(mapSessionDetailToItem(answer.data));
          setState("idle");
        } else setState("empty");
      })
      .catch(() => live && setState("error"));
    return () => {
      live = false;
    };
    // The store's item is followed as it changes; a lookup runs only when the store has none.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [requestId, !fromStore]);

  const session = fromStore ?? given ?? loaded;
  const text = statusText(requestId, state);
  return (
    <Flex direction="column" className="app-canvas" height="100%" data-testid="view-detached-request">
      <Flex className="drag-region" align="center" px="4" py="2">
        <Heading size="3">Request Detail</Heading>
        <Flex flexGrow="1" />
        {(isWindows() || isLinux()) && <WindowControls />}
      </Flex>
      <Box className="app-card" m="3" flexGrow="1" minHeight="0">
        {session ? (
          <DetailPanelView selectedRequest={session} emptyMessage={text} splitDirection="horizontal" />
        ) : (
          <Text as="div" color="gray" m="4" data-testid="detached-request-status">
            {text}
          </Text>
        )}
      </Box>
    </Flex>
  );
}
