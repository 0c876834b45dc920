// A numbered operation card of a modify action, joined to the next one by a line, and the row of
// buttons that adds the operations not yet present.
import { PlusIcon, TrashIcon } from "@radix-ui/react-icons";
import { Badge, Box, Button, Flex, IconButton, Text } from "@radix-ui/themes";
import type { ReactNode } from "react";

export interface BuilderCardProps {
  title: string;
  description: string;
  badge?: string;
  onDelete(): void;
  readOnly?: boolean;
  orderIndex: number;
  isLast: boolean;
  tone?: "request" | "response";
  children: ReactNode;
  testId?: string;
}

export function BuilderCard({ title, description, badge, onDelete, readOnly, orderIndex, isLast, tone = "request", children, testId }: BuilderCardProps) {
  const color = tone === "request" ? "cyan" : "purple";
  return (
    <Flex gap="2" className="builder-card" data-tone={tone} data-testid={testId}>
      <Flex direction="column" align="center">
        <Badge color={color} variant="solid" radius="full">
          {orderIndex}
        </Badge>
        {!isLast && <Box className="builder-card-line" data-tone={tone} />}
      </Flex>
      <Box className="builder-card-body" style={{ flex: 1 }}>
        <Flex align="center" gap="2">
          <Text size="2" weight="medium">
            {title}
          </Text>
          {badge && (
            <Badge color={color} variant="soft">
              {badge}
            </Badge>
          )}
          <Flex flexGrow="1" />
          <IconButton size="1" variant="ghost" color="red" aria-label={`删除 ${title}`} disabled={readOnly} onClick={onDelete}>
            <TrashIcon />
          </IconButton>
        </Flex>
        <Text as="div" size="1" color="gray" mb="2">
          {description}
        </Text>
        {children}
      </Box>
    </Flex>
  );
}

export interface AddActionPopoverProps {
  label?: string;
  items: Array<{ type: string; label: string }>;
  onSelect(type: string): void;
  readOnly?: boolean;
}

export function AddActionPopover({ label = "添加修改动作", items, onSelect, readOnly }: AddActionPopoverProps) {
  if (!items.length) return null;
  return (
    <Flex gap="2" wrap="wrap" align="center" data-testid="add-operation-row">
      <Text size="1" color="gray">
        {label}
      </Text>
      {items.map((item) => (
        <Button key={item.type} size="1" variant="soft" disabled={readOnly} data-testid={`add-operation-${item.type}`} onClick={() => onSelect(item.type)}>
          <PlusIcon /> {item.label}
        </Button>
      ))}
    </Flex>
  );
}
