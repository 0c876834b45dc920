// QR codes as PNG data addresses. The encoder is a separate chunk, loaded with the first code shown.
import { useEffect, useState } from "react";

export interface QrImageOptions {
  /** Width of the image in pixels. */
  width: number;
  /** Quiet zone around the code, in modules. */
  margin: number;
}

export async function qrCodeDataUrl(value: string, options: QrImageOptions): Promise<string> {
  const { toDataURL } = await import("qrcode");
  return toDataURL(value, {
    width: options.width,
    margin: options.margin,
    color: { dark: "#000000ff", light: "#ffffffff" },
  });
}

export type QrImageState = { kind: "empty" } | { kind: "loading" } | { kind: "ready"; dataUrl: string } | { kind: "failed" };

/** The image of `value`, following its changes; a result for a value that changed meanwhile is dropped. */
export function useQrCodeImage(value: string, options: QrImageOptions): QrImageState {
  const [state, setState] = useState<QrImageState>({ kind: "empty" });
  const { width, margin } = options;
  useEffect(() => {
    if (!value) {
      setState({ kind: "empty" });
      return;
    }
    let current = true;
    setState({ kind: "loading" });
    qrCodeDataUrl(value, { width, margin })
      .then((dataUrl) => {
        if (current) setState({ kind: "ready", dataUrl });
      })
      .catch((error: unknown) => {
        console.error("QR code failed:", error);
        if (current) setState({ kind: "failed" });
      });
    return () => {
      current = false;
    };
  }, [value, width, margin]);
  return state;
}
