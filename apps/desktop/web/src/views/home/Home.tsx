import { Box, Flex } from "@radix-ui/themes";
import { useSessionEventsV2 } from "../../stores/sessions/useSessionEventsV2";
import { CommandPaletteHost } from "../commandPalette/CommandPaletteHost";
import { SendRequestDialogHost } from "../composer/SendRequestDialog";
import { MainLayout } from "../mainWindow/MainLayout";
import { RecordingWarning } from "../mainWindow/RecordingWarning";
import { ImportRequestDialogHost } from "../requestImport/ImportRequestDialog";
import { ToolWorkbenchDialogHost } from "../tools";
import { Toolbar } from "./Toolbar";

export function Home() {
  useSessionEventsV2();
  return (
    <Flex direction="column" className="app-canvas" height="100%" data-testid="view-home">
      <Toolbar />
      <RecordingWarning />
      <SendRequestDialogHost />
      <ImportRequestDialogHost />
      <CommandPaletteHost />
      <ToolWorkbenchDialogHost />
      <Box flexGrow="1" p="3" minHeight="0">
        <MainLayout />
      </Box>
    </Flex>
  );
}
