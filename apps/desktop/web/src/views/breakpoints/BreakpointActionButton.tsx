// The split button of a waiting hit: the main part lets it through with the edits, the arrow
// offers letting it through unchanged or aborting it.
import { ChevronDownIcon } from "@radix-ui/react-icons";
import { Button, DropdownMenu, Flex, IconButton, Spinner, Text, Tooltip } from "@radix-ui/themes";
import type { BreakpointAction } from "./decision";

export interface BreakpointActionButtonProps {
  isSubmitting?: boolean;
  disabled?: boolean;
  onAction(action: BreakpointAction): void;
  primaryLabel?: string;
  continueLabel?: string;
  abortLabel?: string;
  accentColor?: "cyan" | "orange";
}

export function BreakpointActionButton({
  isSubmitting = false,
  disabled = false,
  onAction,
  primaryLabel = "提交修改",
  continueLabel = "放行（不修改）",
  abortLabel = "中止请求",
  accentColor = "cyan",
}: BreakpointActionButtonProps) {
  const off = isSubmitting || disabled;
  return (
    <Flex gap="0" className="bp-action-button">
      <Tooltip content="应用当前修改并放行请求">
        <Button
          size="2"
          color={accentColor}
          disabled={off}
          className="bp-action-main"
          data-testid="bp-submit"
          onClick={() => onAction("continue_with_patch")}
        >
          {isSubmitting ? (
            <>
              <Spinner size="1" />
              处理中...
            </>
          ) : (
            primaryLabel
          )}
        </Button>
      </Tooltip>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger disabled={off}>
          <IconButton size="2" color={accentColor} className="bp-action-arrow" aria-label="更多操作" data-testid="bp-more">
            <ChevronDownIcon />
          </IconButton>
        </DropdownMenu.Trigger>
        <DropdownMenu.Content align="end">
          <DropdownMenu.Item data-testid="bp-continue" onSelect={() => onAction("continue")}>
            <Flex direction="column">
              <Text size="2">{continueLabel}</Text>
              <Text size="1" color="gray">直接放行，忽略所有修改</Text>
            </Flex>
          </DropdownMenu.Item>
          <DropdownMenu.Separator />
          <DropdownMenu.Item color="red" data-testid="bp-abort" onSelect={() => onAction("abort")}>
            <Flex direction="column">
              <Text size="2">{abortLabel}</Text>
              <Text size="1" color="gray">终止请求，不再执行后续操作</Text>
            </Flex>
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Root>
    </Flex>
  );
}
