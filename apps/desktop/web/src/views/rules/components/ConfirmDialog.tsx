import { AlertDialog, Button, Flex } from "@radix-ui/themes";

export interface ConfirmRequest {
  title: string;
  text: string;
  confirmLabel: string;
  danger?: boolean;
  onConfirm(): void;
}

/** A question drawn in the page; `request` undefined keeps it closed. */
export function ConfirmDialog({ request, onClose }: { request: ConfirmRequest | undefined; onClose(): void }) {
  return (
    <AlertDialog.Root open={!!request} onOpenChange={(open) => !open && onClose()}>
      <AlertDialog.Content maxWidth="440px" data-testid="confirm-dialog">
        <AlertDialog.Title>{request?.title}</AlertDialog.Title>
        <AlertDialog.Description size="2">{request?.text}</AlertDialog.Description>
        <Flex gap="3" mt="4" justify="end">
          <AlertDialog.Cancel>
            <Button variant="soft" color="gray">
              取消
            </Button>
          </AlertDialog.Cancel>
          <AlertDialog.Action>
            <Button color={request?.danger ? "red" : undefined} onClick={() => request?.onConfirm()} data-testid="confirm-dialog-ok">
              {request?.confirmLabel}
            </Button>
          </AlertDialog.Action>
        </Flex>
      </AlertDialog.Content>
    </AlertDialog.Root>
  );
}

export const deleteRuleRequest = (ruleId: string, onConfirm: () => void): ConfirmRequest => ({
  title: "删除规则",
  text: `确定要删除规则 "${ruleId}" 吗？此操作无法撤销。`,
  confirmLabel: "删除",
  danger: true,
  onConfirm,
});
