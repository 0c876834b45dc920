// The root certificate's download address ("/ssl" on the proxy's port) as a link and a QR code,
// for this machine or, when the proxy listens on every interface, for a device on the LAN.
import { Button, Dialog, Flex, Select, Text } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { commands } from "../../bindings/commands";
import { openUrl, writeClipboardText } from "../../shell";
import { useProxyStore } from "../../stores/proxyStore";

const LOCAL = "local";

/** The download address for a choice ("local" or a LAN address) and port. */
export function rootCaDownloadUrl(choice: string, port: number): string {
  return `http://${choice === LOCAL ? "127.0.0.1" : choice}:${port}/ssl`;
}

function useLanAddresses(open: boolean) {
  const [addresses, setAddresses] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  useEffect(() => {
    if (!open) return;
    let live = true;
    setLoading(true);
    commands
      .getNetworkInterfaces()
      .then((result) => {
        if (!live) return;
        if (result.status !== "ok") return console.error("获取网络接口失败:", result.error);
        setAddresses(result.data.filter((item) => item.ip_type === "IPv4" && !item.is_loopback).map((item) => item.ip));
      })
      .catch((error: unknown) => console.error("获取网络接口失败:", error))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [open]);
  return { addresses, loading };
}

function useQrCode(text: string) {
  const [image, setImage] = useState<string | undefined>();
  useEffect(() => {
    let live = true;
    setImage(undefined);
    import("qrcode")
      .then((qr) => qr.toDataURL(text, { width: 200, margin: 2, color: { dark: "#000000", light: "#ffffff" } }))
      .then((url) => live && setImage(url))
      .catch((error: unknown) => console.error("生成二维码失败:", error));
    return () => {
      live = false;
    };
  }, [text]);
  return image;
}

export function RootCADownloadDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  const host = useProxyStore((s) => s.proxyHost);
  // Always the port the proxy listens on: a guessed port would lead the phone nowhere.
  const port = useProxyStore((s) => s.proxyPort);
  const { addresses, loading } = useLanAddresses(open);
  const [selected, setSelected] = useState(LOCAL);
  const [copied, setCopied] = useState(false);
  const listensOnLan = host === "0.0.0.0";

  useEffect(() => {
    if (open && listensOnLan && addresses[0]) setSelected(addresses[0]);
  }, [open, listensOnLan, addresses]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);

  const choice = listensOnLan && addresses.includes(selected) ? selected : LOCAL;
  const url = rootCaDownloadUrl(choice, port);
  const qr = useQrCode(url);
  const note = !listensOnLan
    ? "当前未开启局域网监听（0.0.0.0），局域网地址仅展示不可用。"
    : choice === LOCAL
      ? "使用本地地址仅能在本机访问下载。"
      : "使用局域网地址可以让同一网络下的其他设备（如手机）扫码下载证书。";

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Content maxWidth="460px" data-testid="root-ca-dialog">
        <Dialog.Title>Download RootCA {new URL(url).host}</Dialog.Title>
        <Dialog.Description size="2">扫描二维码或访问下载链接安装根证书，以启用HTTPS抓包功能。</Dialog.Description>
        <Flex direction="column" gap="3" mt="3">
          <Text size="2">选择网络地址</Text>
          <Select.Root value={choice} onValueChange={setSelected} disabled={loading}>
            <Select.Trigger data-testid="root-ca-address" />
            <Select.Content>
              <Select.Item value={LOCAL}>本地地址 (127.0.0.1) - 仅本机访问</Select.Item>
              {addresses.map((address) => (
                <Select.Item key={address} value={address} disabled={!listensOnLan}>
                  局域网地址 ({address}) - 局域网设备可访问
                </Select.Item>
              ))}
            </Select.Content>
          </Select.Root>
          <Flex direction="column" align="center" gap="2">
            {qr ? <img src={qr} width={200} height={200} alt={url} data-testid="root-ca-qr" /> : <Text size="2">生成二维码中...</Text>}
            <Text size="2" data-testid="root-ca-url">
              {url}
            </Text>
            <Text size="1" color="gray">
              使用手机扫描二维码下载证书
            </Text>
          </Flex>
          <Text size="1" color="gray">
            {note}
          </Text>
          <Flex gap="2" justify="end">
            <Button
              variant="soft"
              onClick={() =>
                void writeClipboardText(url)
                  .then(() => setCopied(true))
                  .catch((error: unknown) => console.error("复制链接失败:", error))
              }
            >
              {copied ? "已复制" : "复制链接"}
            </Button>
            <Button variant="soft" onClick={() => void openUrl(url).catch((error: unknown) => console.error(error))}>
              下载证书
            </Button>
            <Dialog.Close>
              <Button variant="soft" color="gray">
                关闭
              </Button>
            </Dialog.Close>
          </Flex>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
