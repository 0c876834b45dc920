import { Flex, Heading, Text } from "@radix-ui/themes";
import type { ReactNode } from "react";

export function SettingsSection({
  title,
  description,
  children,
  testId,
}: {
  title: string;
  description?: string;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <Flex direction="column" gap="2" className="app-small-card" p="3" data-testid={testId}>
      <Heading size="3">{title}</Heading>
      {description && (
        <Text size="2" color="gray">
          {description}
        </Text>
      )}
      {children}
    </Flex>
  );
}
