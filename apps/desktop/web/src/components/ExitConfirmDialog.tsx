import { AlertDialog, Button, Checkbox, Flex, Heading, Text } from "@radix-ui/themes";
import { useEffect, useRef, useState } from "react";
import { commands } from "../bindings/commands";
import { BridgeError, currentLabel, getBridge, isDesktopShell, listen } from "../shell";
import { getPreferenceStore, SKIP_EXIT_CONFIRM_KEY } from "../stores/preferenceStore";
import { hasUnsavedSessions } from "../stores/unsavedSessions";

export const APP_EXIT_REQUESTED_EVENT = "app-exit-requested";
// Every main tab of this browser hears the same question (the tray opens a tab on each "show"):
// the answer given in one is passed to the others over this channel.
const EXIT_ANSWER_CHANNEL = "kestrow-exit-answer";
type ExitAnswer = "confirmed" | "cancelled";

function openAnswerChannel(): BroadcastChannel | undefined {
  return typeof BroadcastChannel === "function" ? new BroadcastChannel(EXIT_ANSWER_CHANNEL) : undefined;
}

/**
 * Asks before quitting when unsaved sessions are loaded; only the main window acts. Once the exit
 * is confirmed and Kestrow has gone, the window says that Kestrow has exited.
 */
export function ExitConfirmDialog() {
  const [open, setOpen] = useState(false);
  const [dontAsk, setDontAsk] = useState(false);
  const [busy, setBusy] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const [exited, setExited] = useState(false);
  const skipRef = useRef(false);
  const answers = useRef<BroadcastChannel | undefined>(undefined);

  useEffect(() => {
    if (!isDesktopShell || currentLabel() !== "main") return;
    const channel = openAnswerChannel();
    if (!channel) return;
    answers.current = channel;
    channel.onmessage = ({ data }: MessageEvent<ExitAnswer>) => {
      if (data === "confirmed") setLeaving(true);
      else if (data === "cancelled") setOpen(false);
    };
    return () => {
      answers.current = undefined;
      channel.close();
    };
  }, []);
  const onOpenChange = (next: boolean) => {
    setOpen(next);
    if (!next && !leaving) answers.current?.postMessage("cancelled" satisfies ExitAnswer);
  };

  const confirmExit = async () => {
    try {
      const result = await commands.confirmExit();
      if (result.status !== "ok") {
        console.error("确认退出失败:", result.error);
        return;
      }
    } catch (error) {
      // Kestrow may end before its answer is written: the connection drops under the call.
      if (!(error instanceof BridgeError)) {
        console.error("确认退出失败:", error);
        return;
      }
    }
    setLeaving(true);
    answers.current?.postMessage("confirmed" satisfies ExitAnswer);
  };

  // After the confirmation the connection's end is Kestrow's end, unless the connection comes back:
  // the call was then lost on its way, and Kestrow still runs.
  useEffect(() => {
    if (!leaving) return;
    const bridge = getBridge();
    let dropped = false;
    const follow = (state: string) => {
      if (state === "open") {
        if (!dropped) return;
        setExited(false);
        setLeaving(false);
        return;
      }
      dropped = true;
      setOpen(false);
      setExited(true);
    };
    follow(bridge.connectionState);
    return bridge.onStateChange(follow);
  }, [leaving]);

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

  if (exited)
    return (
      <Flex
        direction="column"
        align="center"
        justify="center"
        gap="3"
        className="app-canvas"
        data-testid="app-exited"
        role="status"
        style={{ position: "fixed", inset: 0, zIndex: 10000, background: "var(--color-background)" }}
      >
        <Heading size="5">Kestrow 已退出</Heading>
        <Text size="2" color="gray">
          代理和记录已停止。可以关闭此页面；再次启动 Kestrow 后刷新此页面即可继续使用。
        </Text>
      </Flex>
    );

  return (
    <AlertDialog.Root open={open} onOpenChange={onOpenChange}>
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
          <Button color="red" loading={busy || leaving} onClick={() => void onConfirm()}>
            确认退出
          </Button>
        </Flex>
      </AlertDialog.Content>
    </AlertDialog.Root>
  );
}
