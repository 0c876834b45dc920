// The composer as a dialog of the main window; it can hand its request over to the request window.
import { Button, Dialog, Flex, Heading } from "@radix-ui/themes";
import { useRef, useState } from "react";
import { keepOpenForCellEscape } from "../../components/cellEditing";
import { isDesktopShell } from "../../shell";
import { DialogToastProvider } from "../../toast/Toaster";
import { createRequestWindow, openWindowWithInit } from "../../windows/windowHelpers";
import { useComposerStore } from "./composerStore";
import type { RequestInitialData } from "./requestModel";
import { SendRequestContent, type RequestResponseLayout, type SendRequestContentHandle } from "./SendRequestContent";

export const SEND_REQUEST_READY_EVENT = "send-request-ready";
export const SEND_REQUEST_INITIAL_EVENT = "send-request-initial";

export function LayoutButton({ layout, onChange }: { layout: RequestResponseLayout; onChange(layout: RequestResponseLayout): void }) {
  return (
    <Button size="1" variant="soft" data-testid="composer-layout" onClick={() => onChange(layout === "vertical" ? "horizontal" : "vertical")}>
      {layout === "vertical" ? "左右布局" : "上下布局"}
    </Button>
  );
}

export function openRequestWindowWith(data: RequestInitialData) {
  return openWindowWithInit({
    createWindow: createRequestWindow,
    readyEvent: SEND_REQUEST_READY_EVENT,
    initialEvent: SEND_REQUEST_INITIAL_EVENT,
    payload: JSON.stringify(data),
  });
}

export function SendRequestDialog({ initialData, onClose }: { initialData?: RequestInitialData; onClose(): void }) {
  const [layout, setLayout] = useState<RequestResponseLayout>("vertical");
  const content = useRef<SendRequestContentHandle>(null);
  const header = (
    <Flex align="center" gap="2">
      <Heading size="3">Send Request</Heading>
      <Flex flexGrow="1" />
      {isDesktopShell && (
        <>
          <LayoutButton layout={layout} onChange={setLayout} />
          <Button
            size="1"
            variant="soft"
            data-testid="composer-detach"
            onClick={() => {
              const data = content.current?.getCurrentRequestData();
              if (data) void openRequestWindowWith(data);
            }}
          >
            独立窗口
          </Button>
        </>
      )}
    </Flex>
  );
  const footer = (
    <Flex justify="end">
      <Button size="1" variant="soft" color="gray" onClick={onClose} data-testid="composer-close">
        Close
      </Button>
    </Flex>
  );
  return <SendRequestContent ref={content} initialData={initialData} header={header} footer={footer} requestResponseLayout={layout} />;
}

/** The main window's composer dialog, opened through the composer store. */
export function SendRequestDialogHost() {
  const open = useComposerStore((s) => s.open);
  const initialData = useComposerStore((s) => s.initialData);
  const serial = useComposerStore((s) => s.initialSerial);
  const close = useComposerStore((s) => s.closeComposer);
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && close()}>
      <Dialog.Content
        className="composer-dialog"
        maxWidth="none"
        data-testid="composer-dialog"
        aria-describedby={undefined}
        onEscapeKeyDown={keepOpenForCellEscape}
        onPointerDownOutside={(event) => event.preventDefault()}
        onInteractOutside={(event) => event.preventDefault()}
      >
        <Dialog.Title className="visually-hidden">Send Request</Dialog.Title>
        <DialogToastProvider>{open && <SendRequestDialog key={serial} initialData={initialData} onClose={close} />}</DialogToastProvider>
      </Dialog.Content>
    </Dialog.Root>
  );
}
