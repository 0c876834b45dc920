import { Box, Flex, Text } from "@radix-ui/themes";
import { useSessionEventsV2 } from "../../stores/sessions/useSessionEventsV2";
import { RequestTable } from "../sessions/RequestTable";
import { Toolbar } from "./Toolbar";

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
          <Flex className="app-card" flexGrow="1" p="1" minHeight="0" overflow="hidden">
            <RequestTable />
          </Flex>
          <Box className="app-card" height="35%" p="3" data-testid="detail-panel" />
        </Flex>
      </Flex>
    </Flex>
  );
}
