// The file chosen for a binary body: its name, size and type, and the way to clear it.
import { Button, Flex, Text } from "@radix-ui/themes";
import { useScopedToast } from "../../toast/Toaster";
import { sizeInKb } from "./responseModel";

export function BinaryFilePicker({ file, onChange }: { file: File | null; onChange(file: File | null): void }) {
  const toast = useScopedToast();
  return (
    <Flex gap="2" align="center" mt="2" data-testid="composer-binary-file">
      <Button size="1" variant="soft" asChild>
        <label>
          选择文件
          <input
            type="file"
            hidden
            onChange={(e) => {
              const chosen = e.target.files?.[0];
              if (!chosen) return;
              onChange(chosen);
              toast.success(`文件已选择: ${chosen.name}`);
            }}
          />
        </label>
      </Button>
      {file && (
        <>
          <Text size="1" weight="bold">已选择文件</Text>
          <Text size="1">
            {file.name} · {sizeInKb(file.size)} KB · {file.type || "未知类型"}
          </Text>
          <Button
            size="1"
            variant="ghost"
            color="red"
            onClick={() => {
              onChange(null);
              toast.info("文件已清除");
            }}
          >
            清除
          </Button>
        </>
      )}
    </Flex>
  );
}
