import "./tools.css";
// The code-snippet and QR dialogs bound to one recorded session (opened from the session menu).
import { Dialog } from "@radix-ui/themes";
import { useMemo } from "react";
import { buildCurlFromRequest } from "../../helpers/curl";
import { useSessionStore, type SessionItem } from "../../stores/sessionStore";
import { DialogToastProvider } from "../../toast/Toaster";
import { CodeSnippetTool } from "./CodeSnippetTool";
import { QrCodeTool } from "./QrCodeTool";
import { useSessionToolDialogs } from "./sessionToolDialogs";

function useSelectedSession(): SessionItem | undefined {
  const id = useSessionToolDialogs((state) => state.selectedRequestId);
  return useSessionStore((state) => (id ? state.sessions.find((session) => session.id === id) : undefined));
}

function curlOf(session: SessionItem | undefined): string {
  if (!session) return "";
  try {
    return buildCurlFromRequest(session as Parameters<typeof buildCurlFromRequest>[0]);
  } catch (error) {
    console.error("生成 cURL 失败:", error);
    return "";
  }
}

export function CodeSnippetDialog() {
  const open = useSessionToolDialogs((state) => state.activeDialog === "snippet");
  const language = useSessionToolDialogs((state) => state.snippetLanguage);
  const session = useSelectedSession();
  const curl = useMemo(() => curlOf(session), [session]);
  const close = (next: boolean) => !next && useSessionToolDialogs.getState().closeDialog();
  return (
    <Dialog.Root open={open} onOpenChange={close}>
      <Dialog.Content style={{ width: 820, maxWidth: "80vw", height: "70vh" }} data-testid="code-snippet-dialog">
        <Dialog.Title>代码片段</Dialog.Title>
        <DialogToastProvider>
          <CodeSnippetTool
            initialCurl={curl}
            initialLanguage={language}
            onStateChange={(state) => useSessionToolDialogs.getState().setSnippetLanguage(state.language)}
          />
        </DialogToastProvider>
      </Dialog.Content>
    </Dialog.Root>
  );
}

export function QrCodeDialog() {
  const open = useSessionToolDialogs((state) => state.activeDialog === "qr");
  const session = useSelectedSession();
  const url = session?.request?.url || session?.url || "";
  const close = (next: boolean) => !next && useSessionToolDialogs.getState().closeDialog();
  return (
    <Dialog.Root open={open} onOpenChange={close}>
      <Dialog.Content maxWidth="420px" data-testid="qr-code-dialog">
        <Dialog.Title>二维码</Dialog.Title>
        <DialogToastProvider>
          <QrCodeTool initialUrl={url} />
        </DialogToastProvider>
      </Dialog.Content>
    </Dialog.Root>
  );
}

/** Both session dialogs, for the window that hosts the session actions' dialogs. */
export function SessionToolDialogs() {
  return (
    <>
      <CodeSnippetDialog />
      <QrCodeDialog />
    </>
  );
}
