// A lasting warning while the program cannot store sessions (a full disk, an I/O error): the
// sessions listed may then be missing from storage. It goes once a save succeeds again.
import { ExclamationTriangleIcon } from "@radix-ui/react-icons";
import { Callout } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { invoke, isDesktopShell, listen } from "../../shell";

export const RECORDING_STATUS_EVENT = "recording-status";

/** What the program says of its recording, as the event and `get_recording_status` carry it. */
export interface RecordingStatus {
  ok: boolean;
  reason: string | null;
}

const isRecordingStatus = (value: unknown): value is RecordingStatus =>
  typeof value === "object" && value !== null && typeof (value as RecordingStatus).ok === "boolean";

export function RecordingWarning() {
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!isDesktopShell) return;
    let heard = false;
    const apply = (status: RecordingStatus) => setFailure(status.ok ? null : status.reason || "未知错误");
    const stop = listen<RecordingStatus>(RECORDING_STATUS_EVENT, ({ payload }) => {
      heard = true;
      if (isRecordingStatus(payload)) apply(payload);
    });
    // A page opened after the failure learns of it here; an event heard meanwhile is newer.
    invoke<RecordingStatus>("get_recording_status")
      .then((status) => {
        if (!heard && isRecordingStatus(status)) apply(status);
      })
      // Without an answer the warning still comes with the next event; nothing to show meanwhile.
      .catch((error: unknown) => console.warn("读取记录状态失败:", error));
    return stop;
  }, []);

  if (failure === null) return null;
  return (
    <Callout.Root color="red" size="1" role="alert" data-testid="recording-warning">
      <Callout.Icon>
        <ExclamationTriangleIcon />
      </Callout.Icon>
      <Callout.Text>会话记录保存失败，新的请求可能未被写入存储：{failure}</Callout.Text>
    </Callout.Root>
  );
}
