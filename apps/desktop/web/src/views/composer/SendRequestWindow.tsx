// The composer in a window of its own (route "/request"), filled by the window that opened it.
import { Box, Button, Flex, Heading } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { emitTo, isLinux, isWindows, listen } from "../../shell";
import { useProxyStore } from "../../stores/proxyStore";
import { DialogToastProvider } from "../../toast/Toaster";
import { getIsAlwaysOnTop, toggleAlwaysOnTop } from "../../windows/windowHelpers";
import { WindowControls } from "../../windows/WindowControls";
import type { RequestInitialData } from "./requestModel";
import { LayoutButton, SEND_REQUEST_INITIAL_EVENT, SEND_REQUEST_READY_EVENT } from "./SendRequestDialog";
import { SendRequestContent, type RequestResponseLayout } from "./SendRequestContent";

/** A text payload is JSON; an object is used as it is; anything else is dropped. */
export function parseInitialPayload(payload: unknown): RequestInitialData | undefined {
  if (typeof payload === "string") {
    try {
      const parsed: unknown = JSON.parse(payload);
      return parsed && typeof parsed === "object" ? (parsed as RequestInitialData) : undefined;
    } catch (error) {
      console.error("解析请求初始数据失败:", error);
      return undefined;
    }
  }
  return payload && typeof payload === "object" ? (payload as RequestInitialData) : undefined;
}

// One listener for the life of the page, however often the route mounts.
let latestInitial: RequestInitialData | undefined;
const subscribers = new Set<(data: RequestInitialData) => void>();
let listening = false;

function listenForInitialData() {
  if (listening) return;
  listening = true;
  listen<unknown>(SEND_REQUEST_INITIAL_EVENT, ({ payload }) => {
    const data = parseInitialPayload(payload);
    if (!data) return;
    latestInitial = data;
    for (const subscriber of subscribers) subscriber(data);
  });
  void emitTo("main", SEND_REQUEST_READY_EVENT, {});
}

export function SendRequestWindow() {
  const [initialData, setInitialData] = useState(latestInitial);
  const [layout, setLayout] = useState<RequestResponseLayout>("vertical");
  const [pinned, setPinned] = useState(false);
  useEffect(() => {
    subscribers.add(setInitialData);
    listenForInitialData();
    void getIsAlwaysOnTop().then(setPinned);
    // Sending goes through the proxy at its configured address, which this window reads itself.
    void useProxyStore.getState().getProxyConfig();
    return () => void subscribers.delete(setInitialData);
  }, []);

  return (
    <Flex direction="column" className="app-canvas" height="100%" data-testid="view-send-request">
      <Flex className="drag-region" align="center" gap="2" px="4" py="2">
        <Heading size="3">Send Request</Heading>
        <Flex flexGrow="1" />
        <Box data-no-drag="true">
          <Flex gap="2">
            <LayoutButton layout={layout} onChange={setLayout} />
            <Button
              size="1"
              variant={pinned ? "solid" : "soft"}
              data-testid="composer-pin"
              onClick={() => void toggleAlwaysOnTop().then(getIsAlwaysOnTop).then(setPinned)}
            >
              {pinned ? "已置顶" : "置顶"}
            </Button>
          </Flex>
        </Box>
        {(isWindows() || isLinux()) && <WindowControls />}
      </Flex>
      <Box className="app-card" m="3" p="3" flexGrow="1" minHeight="0">
        <DialogToastProvider>
          <SendRequestContent initialData={initialData} requestResponseLayout={layout} />
        </DialogToastProvider>
      </Box>
    </Flex>
  );
}
