// The main window's breakpoint window, drawn in the page as a dialog (a browser gives the page no
// second native window): every hit brings it up; its view is loaded the first time it shows.
import { Cross2Icon } from "@radix-ui/react-icons";
import { Dialog, Flex, IconButton } from "@radix-ui/themes";
import { lazy, Suspense, useEffect, useState } from "react";
import { OPEN_BREAKPOINT_WINDOW_EVENT } from "./useBreakpointEvents";

const BreakpointPanel = lazy(() => import("./BreakpointPanel").then((m) => ({ default: m.BreakpointPanel })));

/** The main window's breakpoint window, drawn in the page; a hit opens it, the user closes it. */
export function BreakpointDialogHost() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const show = () => setOpen(true);
    // Hits raised before this page loaded open it too, once the subscription has listed them.
    window.addEventListener(OPEN_BREAKPOINT_WINDOW_EVENT, show);
    return () => window.removeEventListener(OPEN_BREAKPOINT_WINDOW_EVENT, show);
  }, []);

  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Content className="bp-dialog" maxWidth="1100px" aria-describedby={undefined} style={{ padding: 0 }} data-testid="breakpoint-window" onPointerDownOutside={(event) => event.preventDefault()}>
        <Flex className="bp-dialog-head" justify="between" align="center">
          <Dialog.Title size="3" mb="0">
            Breakpoints
          </Dialog.Title>
          <Dialog.Close>
            <IconButton variant="ghost" color="gray" aria-label="关闭" data-testid="bp-close">
              <Cross2Icon />
            </IconButton>
          </Dialog.Close>
        </Flex>
        <Flex flexGrow="1" minHeight="0" direction="column">
          {open && (
            <Suspense fallback={null}>
              <BreakpointPanel />
            </Suspense>
          )}
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
