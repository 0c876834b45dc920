import { AlertDialog, Button, Checkbox, Flex, Text } from "@radix-ui/themes";
import { useEffect, useRef, useState } from "react";
import { commands } from "../bindings/commands";
import { currentLabel, isDesktopShell, listen } from "../shell";
import { getPreferenceStore, SKIP_EXIT_CONFIRM_KEY } from "../stores/preferenceStore";
import { hasUnsavedSessions } from "../stores/unsavedSessions";

export const APP_EXIT_REQUESTED_EVENT = "app-exit-requested";

/** Asks before quitting when unsaved sessions are loaded; only the main window acts. */
export function ExitConfirmDialog() {
  const [open, setOpen] = useState(false);
  const [dontAsk, setDontAsk] = useState(false);
  const [busy, setBusy] = useState(false);
  const skipRef = useRef(false);

  const confirmExit = async () => {
    try {
      const result = await commands.confirmExit();
      if (result.status !== "ok") console.error("确认退出失败:", result.error);
    } catch (error) {
      console.error("确认退出失败:", error);
    }
  };

  useEffect(() => {
    if (!isDesktopShell) return;
    void (async () => {
      try {
        const store = await getPreferenceStore();
        skipRef.current = (await store?.get<boolean>(SKIP_EXIT_CONFIRM_KEY)) === true;
      } catch (error) {
        console.error("Failed to read exit preference:", error);
      }
    })();
    return listen(APP_EXIT_REQUESTED_EVENT, () => {
      if (currentLabel() !== "main") return;
      if (skipRef.current) {
        void confirmExit();
        return;
      }
      void hasUnsavedSessions()
        .catch((error: unknown) => {
          console.error("Failed to count unsaved sessions:", error);
          return true;
        })
        .then((unsaved) => {
          if (!unsaved) {
            void confirmExit();
            return;
          }
          setDontAsk(false);
          setOpen(true);
        });
    });
  }, []);

  const onConfirm = async () => {
    if (busy) return;
    setBusy(true);
    try {
      if (dontAsk) {
        const store = await getPreferenceStore();
        await store?.set(SKIP_EXIT_CONFIRM_KEY, true);
        await store?.save();
        skipRef.current = true;
      }
      await confirmExit();
    } catch (error) {
      console.error("确认退出失败:", error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <AlertDialog.Root open={open} onOpenChange={setOpen}>
      <AlertDialog.Content maxWidth="420px">
        <AlertDialog.Title>确认退出</AlertDialog.Title>
        <AlertDialog.Description size="2">您的记录请求/响应数据将会丢失。</AlertDialog.Description>
        <Text as="label" size="2" mt="3">
          <Flex gap="2" align="center" mt="3">
            <Checkbox checked={dontAsk} onCheckedChange={(v) => setDontAsk(v === true)} />
            不再询问
          </Flex>
        </Text>
        <Flex gap="3" mt="4" justify="end">
          <AlertDialog.Cancel>
            <Button variant="soft" color="gray">
              取消
            </Button>
          </AlertDialog.Cancel>
          <Button color="red" loading={busy} onClick={() => void onConfirm()}>
            确认退出
          </Button>
        </Flex>
      </AlertDialog.Content>
    </AlertDialog.Root>
  );
}
