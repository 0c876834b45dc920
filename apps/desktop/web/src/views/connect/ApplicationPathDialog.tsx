// The page cannot learn a chosen file's path, so the application path of a launch is typed here.
import { Button, Dialog, Flex, Text, TextField } from "@radix-ui/themes";
import { useState } from "react";
import { create } from "zustand";

interface PathRequest {
  title: string;
  resolve(path: string | null): void;
}

const usePathRequest = create<{ request: PathRequest | null }>()(() => ({ request: null }));

/** Asks for one application path; null when the user cancels. A newer request cancels an older one. */
export function requestApplicationPath(title: string): Promise<string | null> {
  usePathRequest.getState().request?.resolve(null);
  return new Promise((resolve) => usePathRequest.setState({ request: { title, resolve } }));
}

function PathForm({ request }: { request: PathRequest }) {
  const [path, setPath] = useState("");
  const finish = (value: string | null) => {
    usePathRequest.setState({ request: null });
    request.resolve(value);
  };
  return (
    <form
      onSubmit={(event) => {
        event.preventDefault();
        finish(path.trim() || null);
      }}
    >
      <Dialog.Title>{request.title}</Dialog.Title>
      <Text as="p" size="2" color="gray" mb="2">
        输入应用的可执行文件路径
      </Text>
      <TextField.Root autoFocus value={path} placeholder="/path/to/application" onChange={(event) => setPath(event.target.value)} aria-label="应用路径" />
      <Flex gap="2" justify="end" mt="3">
        <Button type="button" variant="soft" color="gray" onClick={() => finish(null)}>
          取消
        </Button>
        <Button type="submit" disabled={!path.trim()}>
          确定
        </Button>
      </Flex>
    </form>
  );
}

export function ApplicationPathDialog() {
  const request = usePathRequest((state) => state.request);
  return (
    <Dialog.Root
      open={request !== null}
      onOpenChange={(open) => {
        if (open || !request) return;
        usePathRequest.setState({ request: null });
        request.resolve(null);
      }}
    >
      <Dialog.Content maxWidth="520px" aria-describedby={undefined}>{request && <PathForm request={request} />}</Dialog.Content>
    </Dialog.Root>
  );
}
