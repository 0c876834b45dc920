// The page of a tool window ("/tools/:toolId"): it says it is ready, then takes the state its opener sends.
import { Box, Flex } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { useParams } from "react-router-dom";
import { currentLabel, emit, emitTo, isDesktopShell, listen, platform } from "../../shell";
import { DialogToastProvider } from "../../toast/Toaster";
import { WindowControls } from "../../windows/WindowControls";
import { ToolWorkbenchContent } from "./ToolWorkbenchContent";
import { parseToolWindowInit } from "./toolPayload";
import type { ToolPayload } from "./toolMeta";
import { TOOL_WORKBENCH_INITIAL_EVENT, TOOL_WORKBENCH_READY_EVENT } from "./toolWindowEvents";

function useInitialPayload(toolId: string | undefined): ToolPayload | undefined {
  const [payload, setPayload] = useState<ToolPayload>();
  useEffect(() => {
    if (!toolId || !isDesktopShell) return;
    let active = true;
    const unlisten = listen<unknown>(TOOL_WORKBENCH_INITIAL_EVENT, (event) => {
      if (!active) return;
      const init = parseToolWindowInit(event.payload, toolId);
      if (init) setPayload(init.payload);
    });
    const ready = { label: currentLabel(), toolId };
    const failed = (error: unknown) => console.error("发送工具窗口就绪事件失败:", error);
    emit(TOOL_WORKBENCH_READY_EVENT, ready).catch(failed);
    emitTo("main", TOOL_WORKBENCH_READY_EVENT, ready).catch(failed);
    return () => {
      active = false;
      unlisten();
    };
  }, [toolId]);
  return payload;
}

export function ToolWorkbenchWindow() {
  const { toolId } = useParams();
  const payload = useInitialPayload(toolId);
  return (
    <Flex direction="column" height="100vh" className="app-canvas" data-testid="view-tool-workbench">
      {platform() !== "macos" && (
        <Flex className="drag-region" justify="end" px="2" py="1">
          <WindowControls />
        </Flex>
      )}
      <Box className="app-card" m="3" mt="0" p="4" flexGrow="1" minHeight="0">
        <DialogToastProvider>{toolId && <ToolWorkbenchContent toolId={toolId} payload={payload} />}</DialogToastProvider>
      </Box>
    </Flex>
  );
}
