import { Box, Flex, Text } from "@radix-ui/themes";
import { Toolbar } from "./Toolbar";

/** The session event stream; the session store mounts it here so only the main window subscribes. */
function useSessionEventsV2(): void {}

export function Home() {
  useSessionEventsV2();
  return (
    <Flex direction="column" className="app-canvas" height="100%" data-testid="view-home">
      <Toolbar />
      <Flex flexGrow="1" gap="3" p="3" minHeight="0">
        <Box className="sidebar-pane" width="220px" p="2">
          <Text size="2" color="gray">
            全部
          </Text>
        </Box>
        <Flex direction="column" flexGrow="1" gap="3" minWidth="0">
          <Box className="app-card" flexGrow="1" p="3" data-testid="session-table">
            <Text size="2" color="gray">
              暂无请求
            </Text>
          </Box>
          <Box className="app-card" height="35%" p="3" data-testid="detail-panel" />
        </Flex>
      </Flex>
    </Flex>
  );
}
