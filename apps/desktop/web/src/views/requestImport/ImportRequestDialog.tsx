// The main window's import dialog: its result opens the composer with the first request.
import { Dialog } from "@radix-ui/themes";
import { DialogToastProvider } from "../../toast/Toaster";
import { openComposer } from "../composer/composerStore";
import { ImportRequest } from "./ImportRequest";
import type { ImportResult } from "./importText";
import { useImportStore } from "./importStore";

export function ImportRequestDialogHost() {
  const open = useImportStore((s) => s.open);
  const initialText = useImportStore((s) => s.initialText);
  const close = useImportStore((s) => s.closeImportRequest);
  const onImport = (result: ImportResult) => {
    const first = Array.isArray(result) ? result[0] : result;
    close();
    if (first) openComposer(first);
  };
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && close()}>
      <Dialog.Content maxWidth="720px" data-testid="import-dialog" aria-describedby={undefined}>
        <Dialog.Title>Import</Dialog.Title>
        <DialogToastProvider>{open && <ImportRequest initialText={initialText} onImport={onImport} onClose={close} />}</DialogToastProvider>
      </Dialog.Content>
    </Dialog.Root>
  );
}
