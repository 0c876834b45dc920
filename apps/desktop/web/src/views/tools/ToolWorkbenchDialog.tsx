import { Dialog, VisuallyHidden } from "@radix-ui/themes";
import { DialogToastProvider } from "../../toast/Toaster";
import { openToolWorkbenchWindow, useToolWorkbenchDialog } from "./openToolWorkbench";
import { ToolWorkbenchContent } from "./ToolWorkbenchContent";
import { getToolWorkbenchMeta, type ToolPayload } from "./toolMeta";

export interface ToolWorkbenchDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  toolId?: string | null;
  payload?: ToolPayload;
  onOpenInWindow?(toolId: string, state: ToolPayload): void;
}

export function ToolWorkbenchDialog({ open, onOpenChange, toolId, payload, onOpenInWindow }: ToolWorkbenchDialogProps) {
  if (!toolId) return null;
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Content
        className="tool-workbench-dialog"
        maxWidth="1120px"
        style={{ width: "76vw", minWidth: 820, height: "78vh" }}
        onPointerDownOutside={(event) => event.preventDefault()}
        onInteractOutside={(event) => event.preventDefault()}
      >
        <VisuallyHidden>
          <Dialog.Title>{getToolWorkbenchMeta(toolId)?.title ?? toolId}</Dialog.Title>
        </VisuallyHidden>
        <DialogToastProvider>
          <ToolWorkbenchContent
            toolId={toolId}
            payload={payload}
            canDetach={Boolean(onOpenInWindow)}
            onOpenInWindow={onOpenInWindow && ((state) => onOpenInWindow(toolId, state))}
          />
        </DialogToastProvider>
      </Dialog.Content>
    </Dialog.Root>
  );
}

/** This window's workbench dialog, opened by `openToolWorkbench`; "在新窗口打开" moves the tool into its window. */
export function ToolWorkbenchDialogHost() {
  const { open, toolId, payload } = useToolWorkbenchDialog();
  return (
    <ToolWorkbenchDialog
      open={open}
      onOpenChange={(next) => useToolWorkbenchDialog.setState({ open: next })}
      toolId={toolId}
      payload={payload}
      onOpenInWindow={(id, state) => void openToolWorkbenchWindow(id, state)}
    />
  );
}
