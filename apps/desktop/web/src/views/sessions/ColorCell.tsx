import { Button, Flex, HoverCard } from "@radix-ui/themes";
import { memo, useState } from "react";
import type { SessionItem } from "../../stores/sessionStore";
import { highlightColors } from "./display";
import { saveSessionMark } from "./sessionMarks";

/** The highlight colour of a session: a round button opening the palette. */
export const ColorCell = memo(function ColorCell({ session }: { session: SessionItem }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const current = session.colors?.trim() ?? "";

  const choose = async (value: string) => {
    if (busy || value === current) {
      setOpen(false);
      return;
    }
    setBusy(true);
    const stored = await saveSessionMark(session, { colors: value }, "更新高亮颜色失败");
    setBusy(false);
    if (stored) setOpen(false);
  };

  return (
    <HoverCard.Root open={open} onOpenChange={setOpen} openDelay={100} closeDelay={80}>
      <HoverCard.Trigger>
        <button
          type="button"
          aria-label="编辑高亮颜色"
          data-no-select="true"
          className="color-dot"
          style={{ background: current || "transparent", borderStyle: current ? "solid" : "dashed" }}
          onClick={() => setOpen(true)}
        />
      </HoverCard.Trigger>
      <HoverCard.Content data-no-select="true">
        <Flex gap="2" align="center" wrap="wrap" maxWidth="220px">
          <Button size="1" variant="soft" disabled={busy} onClick={() => void choose("")}>
            清除高亮
          </Button>
          {highlightColors.map((colour) => (
            <button
              key={colour.value}
              type="button"
              title={colour.label}
              aria-checked={colour.value === current}
              role="radio"
              disabled={busy}
              className="color-swatch"
              style={{ background: colour.value }}
              onClick={() => void choose(colour.value)}
            />
          ))}
        </Flex>
      </HoverCard.Content>
    </HoverCard.Root>
  );
});
