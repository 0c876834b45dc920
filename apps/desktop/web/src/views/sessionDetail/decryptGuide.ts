// Why a tunnel was not decrypted, and which devices its guide addresses.
import type { SessionItem } from "../../stores/sessions/items";
import { detectDeviceType } from "../mainWindow/deviceType";
import { headerValue } from "./headers";

export const LOCAL_ADDRESSES = ["127.0.0.1", "::1", "localhost"];

const REASON_TEXTS: Record<string, string> = {
  domain_not_enabled: "HTTPS 解密开关尚未开启。",
  root_ca_not_installed: "Kestrow 根证书尚未安装。",
  root_ca_not_trusted: "Kestrow 根证书尚未被系统或设备信任。",
};

export function getReasonDescription(reason: string | null | undefined): string {
  return (reason && REASON_TEXTS[reason]) || "当前请求仍处于加密态，尚未生成可查看的明文 HTTP 会话。";
}

export function getClientScope(item: SessionItem): "local" | "lan" {
  const ssl = item.response?.ssl;
  if (ssl?.clientScope === "local" || ssl?.clientScope === "lan") return ssl.clientScope;
  const ip = (ssl?.clientIp || item.clientIp || "").trim();
  return LOCAL_ADDRESSES.includes(ip) ? "local" : "lan";
}

export function inferMobileDocTargets(item: SessionItem): ("ios" | "android")[] {
  const agent = headerValue(item.request?.headers, "user-agent") ?? item.connection?.clientProcessInfo?.command ?? "";
  const device = detectDeviceType(agent ?? "");
  if (device.type === "Android") return ["android"];
  if (device.type === "iOS" || device.type === "iPad") return ["ios"];
  return ["ios", "android"];
}
