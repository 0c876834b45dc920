// The note of the session the menu was opened on.
import { Button, Dialog, Flex, TextArea } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { useSessionStore } from "../../stores/sessionStore";
import { useRequestActionStore } from "./requestActionStore";
import { updateSessionMarks } from "./sessionActions";

export function NoteDialog() {
  const open = useRequestActionStore((state) => state.activeDialog === "note");
  const id = useRequestActionStore((state) => state.selectedRequestId);
  const session = useSessionStore((state) => (open ? state.sessions.find((item) => item.id === id) : undefined));
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const current = session?.notes ?? "";

  useEffect(() => {
    if (open) setText(current);
  }, [open, current]);

  const close = () => useRequestActionStore.getState().closeDialog();
  const save = async () => {
    if (!session) return close();
    setSaving(true);
    const stored = await updateSessionMarks(session, { note: text.trim() }, "更新备注失败");
    setSaving(false);
    if (stored) close();
  };

  return (
    <Dialog.Root open={open && !!session} onOpenChange={(next) => !next && close()}>
      <Dialog.Content maxWidth="360px" aria-describedby={undefined} data-testid="note-dialog">
        <Dialog.Title>备注</Dialog.Title>
        <TextArea rows={4} placeholder="添加备注..." value={text} onChange={(event) => setText(event.target.value)} aria-label="备注" />
        <Flex gap="2" mt="3" justify="end">
          <Button variant="soft" color="gray" onClick={close}>
            取消
          </Button>
          <Button disabled={saving || text.trim() === current.trim()} onClick={() => void save()} data-testid="note-save">
            {saving ? "保存中..." : "保存"}
          </Button>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
