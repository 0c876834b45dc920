import { Button, Flex, Text, TextField } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { useQrCodeImage } from "../../helpers/qrCode";
import { useScopedToast } from "../../toast/Toaster";
import { copyWithToast } from "./copyText";

export interface QrCodeToolProps {
  initialUrl?: string;
  onUrlChange?(url: string): void;
}

const QR_IMAGE = { width: 220, margin: 2 } as const;

export function QrCodeTool({ initialUrl = "", onUrlChange }: QrCodeToolProps) {
  const toast = useScopedToast();
  const [url, setUrl] = useState(initialUrl);
  useEffect(() => setUrl(initialUrl), [initialUrl]);
  const image = useQrCodeImage(url, QR_IMAGE);

  const change = (next: string) => {
    setUrl(next);
    onUrlChange?.(next);
  };

  return (
    <Flex direction="column" gap="3" data-testid="qr-code-tool">
      <Text size="2" color="gray">扫描二维码快速访问当前链接，也可以直接编辑 URL。</Text>
      <Flex direction="column" align="center" gap="2">
        <Flex align="center" justify="center" className="tool-qr-frame">
          {image.kind === "empty" && <Text color="gray">未找到可用的 URL</Text>}
          {image.kind === "loading" && <Text color="gray">生成二维码中...</Text>}
          {image.kind === "failed" && <Text color="red">生成二维码失败</Text>}
          {image.kind === "ready" && <img src={image.dataUrl} width={QR_IMAGE.width} alt="QR code" data-testid="qr-code-image" />}
        </Flex>
        <Text size="1" className="tool-qr-url">{url}</Text>
      </Flex>
      <label>
        <Text size="2" weight="medium">URL</Text>
        <TextField.Root value={url} placeholder="输入或粘贴 URL" onChange={(event) => change(event.target.value)} />
      </label>
      <Button disabled={!url} onClick={() => void copyWithToast(toast, url, "链接已复制", "复制链接失败")}>
        复制链接
      </Button>
    </Flex>
  );
}
