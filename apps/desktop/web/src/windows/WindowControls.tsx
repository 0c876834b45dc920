import { Cross2Icon, CopyIcon, MinusIcon, SquareIcon } from "@radix-ui/react-icons";
import { Flex, IconButton } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { getCurrentWindow } from "../shell";

/** Window buttons for windows drawn without native decorations. */
export function WindowControls({ className, showMaximize = true }: { className?: string; showMaximize?: boolean }) {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    const window = getCurrentWindow();
    const refresh = () => void window.isMaximized().then(setMaximized).catch(() => {});
    refresh();
    return window.onResized(refresh);
  }, []);

  const window = getCurrentWindow();
  return (
    <Flex className={className} gap="1" data-no-drag="true">
      <IconButton aria-label="Minimize" variant="ghost" color="gray" onClick={() => void window.minimize()}>
        <MinusIcon />
      </IconButton>
      {showMaximize && (
        <IconButton aria-label="Maximize" variant="ghost" color="gray" onClick={() => void window.toggleMaximize()}>
          {maximized ? <CopyIcon /> : <SquareIcon />}
        </IconButton>
      )}
      <IconButton aria-label="Close" variant="ghost" color="gray" className="window-close" onClick={() => void window.close()}>
        <Cross2Icon />
      </IconButton>
    </Flex>
  );
}
