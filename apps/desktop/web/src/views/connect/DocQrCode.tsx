import { Text } from "@radix-ui/themes";
import { useQrCodeImage } from "../../helpers/qrCode";

const DOC_QR_IMAGE = { width: 176, margin: 0 } as const;

/** A QR code in a document, drawn at `size` pixels from a 176-pixel image without quiet zone. */
export function DocQrCode({ value, size, label = "扫码访问" }: { value: string; size: number; label?: string }) {
  const image = useQrCodeImage(value, DOC_QR_IMAGE);
  return (
    <figure className="connect-doc-qr" style={{ width: size }}>
      <div className="connect-doc-qr-image" style={{ width: size, height: size }}>
        {image.kind === "empty" && <Text size="1" color="gray">暂无可用二维码</Text>}
        {image.kind === "loading" && <Text size="1" color="gray">生成二维码中...</Text>}
        {image.kind === "failed" && <Text size="1" color="red">二维码生成失败</Text>}
        {image.kind === "ready" && <img src={image.dataUrl} width={size} height={size} alt={label} />}
      </div>
      <Text as="div" size="1" color="gray" align="center">
        {label}
      </Text>
    </figure>
  );
}
