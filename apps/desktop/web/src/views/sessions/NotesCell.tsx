import { Button, Flex, Popover, Text, TextArea } from "@radix-ui/themes";
import { memo, useState } from "react";
import type { SessionItem } from "../../stores/sessionStore";
import { saveSessionMark } from "./sessionMarks";

/** The note of a session: the text, and an editor in a popover. */
export const NotesCell = memo(function NotesCell({ session }: { session: SessionItem }) {
  const current = session.notes ?? "";
  const [open, setOpen] = useState(false);
  const [text, setText] = useState(current);
  const [saving, setSaving] = useState(false);
  const unchanged = text.trim() === current;

  const onOpenChange = (next: boolean) => {
    if (next) setText(current);
    setOpen(next);
  };

  const save = async () => {
    if (saving) return;
    const note = text.trim();
    if (note === current) {
      setOpen(false);
      return;
    }
    setSaving(true);
    const stored = await saveSessionMark(session, { note }, "更新备注失败");
    setSaving(false);
    if (stored) setOpen(false);
  };

  return (
    <Popover.Root open={open} onOpenChange={onOpenChange}>
      <Popover.Trigger>
        <button type="button" aria-label="编辑备注" title={current} className="notes-cell" data-no-select="true">
          {current || "-"}
        </button>
      </Popover.Trigger>
      <Popover.Content width="260px" data-no-select="true">
        <Text weight="bold" size="2">
          备注
        </Text>
        <TextArea
          mt="2"
          rows={4}
          placeholder="添加备注..."
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) void save();
          }}
        />
        <Flex gap="2" mt="2" justify="end">
          <Button size="1" variant="soft" color="gray" onClick={() => setOpen(false)}>
            取消
          </Button>
          <Button size="1" disabled={saving || unchanged} onClick={() => void save()}>
            {saving ? "保存中..." : "保存"}
          </Button>
        </Flex>
      </Popover.Content>
    </Popover.Root>
  );
});
