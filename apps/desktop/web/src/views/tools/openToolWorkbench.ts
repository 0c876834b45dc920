// Opening a tool: in this window's workbench dialog, or in a window of its own that receives the
// tool's state once it said it is ready.
import { create } from "zustand";
import { createToolWorkbenchWindow, openWindowWithInit, type OpenedWindow } from "../../windows/windowHelpers";
import type { ToolPayload } from "./toolMeta";
import { TOOL_WORKBENCH_INITIAL_EVENT, TOOL_WORKBENCH_READY_EVENT } from "./toolWindowEvents";

interface ToolDialogState {
  open: boolean;
  toolId: string | null;
  payload: ToolPayload | undefined;
}

export const useToolWorkbenchDialog = create<ToolDialogState>()(() => ({ open: false, toolId: null, payload: undefined }));

/** Shows a tool in this window's workbench dialog (the palette and the toolbar call it). */
export function openToolWorkbench(toolId: string, payload?: ToolPayload): void {
  useToolWorkbenchDialog.setState({ open: true, toolId, payload });
}

export function closeToolWorkbench(): void {
  useToolWorkbenchDialog.setState({ open: false });
}

/** Opens (or reuses) the tool's window and hands it `payload`; the dialog closes afterwards. */
export async function openToolWorkbenchWindow(toolId: string, payload?: ToolPayload): Promise<OpenedWindow> {
  const opened = await openWindowWithInit({
    createWindow: () => createToolWorkbenchWindow(toolId),
    readyEvent: TOOL_WORKBENCH_READY_EVENT,
    initialEvent: TOOL_WORKBENCH_INITIAL_EVENT,
    payload: JSON.stringify({ toolId, payload: payload ?? {} }),
    matchReady: (event, window) => {
      const ready = event.payload as { label?: unknown; toolId?: unknown } | null;
      return ready?.label === window.label && ready?.toolId === toolId;
    },
  });
  closeToolWorkbench();
  return opened;
}
