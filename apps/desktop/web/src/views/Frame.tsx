import { Box, Flex, Heading, Text } from "@radix-ui/themes";
import type { ReactNode } from "react";

/** The empty frame a window shows until its view is built. */
export function Frame({ title, children, testId }: { title: string; children?: ReactNode; testId: string }) {
  return (
    <Flex direction="column" className="app-canvas" data-testid={testId} height="100%">
      <Box className="drag-region" px="4" py="3">
        <Heading size="4">{title}</Heading>
      </Box>
      <Box className="app-card" m="3" p="4" flexGrow="1">
        {children ?? <Text color="gray">{title}</Text>}
      </Box>
    </Flex>
  );
}
